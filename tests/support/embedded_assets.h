#pragma once
// The program's embedded assets (icons, fonts, themes) as the asset source of a test's window.

#include "assets.h"

namespace orv::test {

using EmbeddedAssets = assets::EmbeddedSource;

}  // namespace orv::test
