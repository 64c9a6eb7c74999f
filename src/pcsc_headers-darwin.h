// The PC/SC interface of macOS's smart-card framework.
#pragma once

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>
