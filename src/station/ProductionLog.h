// The production log: one JSON line per device result, appended. Each
// record goes in one write on the O_APPEND file, under an exclusive flock
// so that stations sharing the log never interleave, and is made durable
// (fdatasync) before the lock is let go. The file is never truncated, and
// a record is whole or absent.
#ifndef TORVI_STATION_PRODUCTION_LOG_H
#define TORVI_STATION_PRODUCTION_LOG_H

#include <cstddef>

class CProductionLog {
public:
    CProductionLog() = default;
    ~CProductionLog();
    CProductionLog(const CProductionLog&) = delete;
    CProductionLog& operator=(const CProductionLog&) = delete;

    // Opens or creates `path`, a regular file and no link; false with
    // Why() when it cannot be.
    bool Open(const char* path);
    // Appends one record, line feed included; false with Why() when it did
    // not become durable whole.
    bool Append(const char* record, size_t length);
    const char* Why() const { return m_Why; }

private:
    int m_Handle = -1;
    char m_Why[256] = {};
};

#endif
