// The web view's HTTP server (cpp-httplib): the page and its files, the
// JSON API and the CSV of a day, read from the store. GET and HEAD only;
// every request bounded in size and time, on a pool of threads, so that a
// slow or idle client holds up no other.
#ifndef TORVI_LINE_LINE_SERVER_H
#define TORVI_LINE_LINE_SERVER_H

#include <httplib.h>

#include <string>

#include "line/LineStore.h"

class CLineServer {
public:
    // The threads that answer requests, and the bounds of one connection.
    static constexpr int THREADS = 16;
    static constexpr int READ_SECONDS = 5, WRITE_SECONDS = 5, KEEP_ALIVE_SECONDS = 5;
    static constexpr size_t BODY_LIMIT = 1024;

    explicit CLineServer(CLineStore& store);
    // Binds to `host`:`port` (0: the kernel's choice); false with `why`.
    bool Bind(const std::string& host, int port, std::string& why);
    // The URL of the page, once bound.
    const std::string& Url() const { return m_Url; }
    // Serves until Stop.
    bool Serve();
    void Stop();

private:
    void Routes();
    httplib::Server::HandlerResponse Admit(const httplib::Request& request,
                                           httplib::Response& response) const;
    void Summary(const httplib::Request& request, httplib::Response& response);
    void Runs(const httplib::Request& request, httplib::Response& response);
    void Csv(const httplib::Request& request, httplib::Response& response);
    bool Day(const httplib::Request& request, httplib::Response& response, CLocalDay& day) const;
    bool Read(const CRunQuery& query, CRunTable& table, httplib::Response& response);
    bool ReadDay(const httplib::Request& request, httplib::Response& response, CLocalDay& day,
                 CRunTable& table);

    CLineStore& m_Store;
    httplib::Server m_Server;
    std::string m_Url;
    bool m_Loopback = true;
};

// Whether every address that `host` names is one of this machine's
// loopback addresses.
bool IsLoopback(const std::string& host);

#endif
