#pragma once
#include <webkit2/webkit2.h>

#include <string>

namespace tavrin::platform::gtk {

// Finishes a custom-scheme request with `body`, handed to WebKit without a copy. Every answer may
// be read by pages of any origin.
void finish_scheme_request(WebKitURISchemeRequest* request, int status, const char* content_type,
                           std::string body);

}  // namespace tavrin::platform::gtk
