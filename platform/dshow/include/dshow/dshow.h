// Everything of the filter layer: interfaces, identifiers, codes, media
// types, the base classes and the filter registry.
#pragma once

#include <com/ptr.h>

#include <dshow/base/allocator.h>
#include <dshow/base/critsec.h>
#include <dshow/base/enums.h>
#include <dshow/base/filter.h>
#include <dshow/base/pin.h>
#include <dshow/base/pospassthru.h>
#include <dshow/base/renderer.h>
#include <dshow/base/seeking.h>
#include <dshow/base/source.h>
#include <dshow/base/transform.h>
#include <dshow/base/transinplace.h>
#include <dshow/base/unknown.h>
#include <dshow/config_interfaces.h>
#include <dshow/errors.h>
#include <dshow/events.h>
#include <dshow/filter_registry.h>
#include <dshow/formats.h>
#include <dshow/graph_interfaces.h>
#include <dshow/guids.h>
#include <dshow/interfaces.h>
#include <dshow/mediatype.h>
