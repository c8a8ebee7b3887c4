// Guarded<T> is a template; this unit only checks that the header stands on its own.
#include "support/guarded.hpp"
