#pragma once
// The front end compiled into the program. Defined by the source that tools/assetgen writes at
// build time; link tw::assets to get it.

#include "shell/core/assets.h"

namespace tw::shell {

const AssetTable& embedded_assets();

}  // namespace tw::shell
