#pragma once
// The shell facilities' page commands that the access table grants, served natively:
// "plugin:<facility>|<command>".
#include <string_view>

#include "app_manifest/app_context.hpp"
#include "platform/app.hpp"

namespace tavrin::desktop_shell {

bool is_facility_command(std::string_view command);

// Answers every call exactly once; a facility command nobody serves is "Command <name> not found".
void dispatch_facility_command(platform::App& app, const app_manifest::AppContext& context,
                               platform::Invoke call);

// The opener's open-URL command: the URL is judged against the scopes of the rules that admitted
// the call, and only then handed to the system opener.
platform::InvokeReply open_url_command(platform::App& app,
                                       const app_manifest::CommandAccessTable& table,
                                       const platform::InvokeCaller& caller,
                                       const platform::InvokeBody& body);

}  // namespace tavrin::desktop_shell
