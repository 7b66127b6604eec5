#pragma once
// The asset table that the build generates from ui/dist (see
// embed_assets_main.cpp). Only context.cpp reads it.
#include <span>

#include "shell/shell.h"

namespace brelvo::context::generated {

std::span<const shell::Asset> embedded_assets();

}  // namespace brelvo::context::generated
