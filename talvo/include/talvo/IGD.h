// First steps towards a UPnP Internet gateway: finding it on the local network with an
// SSDP search, fetching its root device description and listing its services. Both
// entry points block the calling thread for the 2-second listening window and send to
// the local network's SSDP multicast group (239.255.255.250:1900).
#pragma once

#include "talvo/TalvoApi.h"

extern "C" {

// Searches for all devices and prints every answer of the next 2 seconds to standard
// output, between "==PACKET START" and "==PACKET END" lines.
TALVO_API void GetSSDP();
// Finds the gateway's root device, downloads and parses its description and prints a
// "Found service ... in root device" line per service; a failing step is logged
// (EDbg_UPnP). Maps no port. Always 0.
TALVO_API int SetUpnpPort();
}
