/*
 * Returns the ORV_SITE_HOST macro, which the build must define.
 */
#include "about/about.h"

namespace orv::about {

std::string_view site_host() { return ORV_SITE_HOST; }

}  // namespace orv::about
