// The serial port interface that the flasher talks to the boot loader through.
#ifndef TORVI_SERIAL_H
#define TORVI_SERIAL_H

class CSerial {
public:
    virtual ~CSerial() {}
    virtual bool Open(char* device) = 0;
    virtual void Close() = 0;
    // Probes device number `number` of `kind` (0 serial, 1 USB serial, other:
    // the last name again) quietly; on success the name is copied to `found`,
    // which must hold DEVICE_NAME_SIZE bytes.
    virtual bool Scan(char* found, unsigned short number, unsigned short kind) = 0;
    virtual void ClearBuffer() = 0;
    virtual int Read(char* buffer, unsigned int count) = 0;
    virtual int Write(char* buffer, unsigned int count) = 0;
    virtual void Timeout(unsigned int milliseconds) = 0;
};

#endif
