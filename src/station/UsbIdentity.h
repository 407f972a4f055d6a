// The USB adapter behind a serial device, as udev knows it.
#ifndef TORVI_STATION_USB_IDENTITY_H
#define TORVI_STATION_USB_IDENTITY_H

#include "station/DeviceRun.h"

// Fills `usb` with the vendor id, model id and serial number of the USB
// device that `device` (any name of it, links included) belongs to; false
// when it is no character device or sits on no USB device.
bool ReadUsbIdentity(const char* device, CUsbIdentity& usb);

#endif
