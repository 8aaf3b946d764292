// What the build compiles into the installer: the page of src/ and the
// script that gives it the `corvanti` object.
#pragma once

#include "shell/assets.hpp"

namespace corvanti::shell {

AssetTable page_assets();
InjectedScript platform_object_script();

}  // namespace corvanti::shell
