// Everything the system uses of the browser runtime, in one include.
#pragma once

#include "runtime/App.h"
#include "runtime/Base.h"
#include "runtime/Browser.h"
#include "runtime/Client.h"
#include "runtime/CommandLine.h"
#include "runtime/MessageRouter.h"
#include "runtime/ProcessMessage.h"
#include "runtime/Resource.h"
#include "runtime/Stream.h"
#include "runtime/String.h"
#include "runtime/Types.h"
#include "runtime/Url.h"
#include "runtime/V8.h"
#include "runtime/Values.h"
#include "runtime/ZipArchive.h"
