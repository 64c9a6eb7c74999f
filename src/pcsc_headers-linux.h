// The PC/SC interface of pcsc-lite.
#pragma once

#include <winscard.h>
