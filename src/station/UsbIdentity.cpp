/*
 * Finds the USB device above a serial device in udev and copies its identifying attributes.
 */
#include "station/UsbIdentity.h"

#include <libudev.h>
#include <sys/stat.h>

#include <cstdio>

namespace {

void CopyAttribute(struct udev_device* usbDevice, const char* name, char* field, size_t size)
{
    const char* value = udev_device_get_sysattr_value(usbDevice, name);
    // A missing attribute becomes an empty text; a longer one is cut to the field.
    snprintf(field, size, "%s", value ? value : "");
}

}  // namespace

bool ReadUsbIdentity(const char* device, CUsbIdentity& usb)
{
    struct stat status;
    if (stat(device, &status) != 0 || !S_ISCHR(status.st_mode))
        return false;
    struct udev* udev = udev_new();
    if (!udev)
        return false;
    // stat has followed any link, so the device number finds the same udev entry under each name.
    struct udev_device* tty = udev_device_new_from_devnum(udev, 'c', status.st_rdev);
    // The parent belongs to the child: it is freed with it.
    struct udev_device* usbDevice =
        tty ? udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device") : nullptr;
    if (usbDevice) {
        CopyAttribute(usbDevice, "idVendor", usb.vendor, sizeof usb.vendor);
        CopyAttribute(usbDevice, "idProduct", usb.model, sizeof usb.model);
        CopyAttribute(usbDevice, "serial", usb.serial, sizeof usb.serial);
    }
    if (tty)
        udev_device_unref(tty);
    udev_unref(udev);
    // The pointer is only tested here, since the reference that kept its device alive was given up
    // above.
    return usbDevice && usb.Known();
}
