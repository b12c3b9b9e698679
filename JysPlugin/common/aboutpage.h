// The web-server extension face shared by the plug-ins that have one: the
// version block and the about page every request gets.
#pragma once

#include "platform/isapi.h"

// Version 4.0 and `description` (cut to 255 bytes) into the block; TRUE.
BOOL PluginExtensionVersion(HSE_VERSION_INFO* version, const char* description);

// Writes the about page through a request wrapper, whatever the request
// asks, and sends it; HSE_STATUS_SUCCESS, also when no wrapper could be made
// (nothing is written then).
DWORD PluginAboutPage(EXTENSION_CONTROL_BLOCK* ecb);
