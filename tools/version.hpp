// The release of Vantix that the tools belong to. The firmware's banner shows
// the same number ("Vantix for NucleoF042 v1.1"); tests/upload_test.sh compares them.
#pragma once

#define VANTIX_VERSION "1.1"
