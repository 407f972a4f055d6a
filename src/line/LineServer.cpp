/*
 * Serves the page, the JSON API and the CSV over HTTP. The constructor sets the bounds and
 * registers the routes; Bind must then succeed before Serve, which blocks until Stop. Each request
 * passes Admit first, and a data route then turns its parameters into a CRunQuery, reads the store
 * through Read and formats the table. Helpers that return false have already written the error
 * response, so their callers just return. The handlers run on several threads and share the store
 * and the loopback flag that Bind sets.
 */
#include "line/LineServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "line/DaySummary.h"
#include "line/LocalDay.h"
#include "line/PageAssets.h"
#include "line/RunRecords.h"
#include "store/RunStore.h"

namespace {

// The page's own files only, and nothing of another site.
const char* const SECURITY_POLICY =
    "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

// The longest text a device search takes.
constexpr size_t DEVICE_SEARCH_LIMIT = 256;

// Ties a URL path to the name of an embedded asset and the content type it is sent with.
struct CRoute {
    const char* path;
    const char* asset;
    const char* type;
};
const CRoute PAGE_ROUTES[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/line.js", "line.js", "text/javascript; charset=utf-8"},
    {"/line.css", "line.css", "text/css; charset=utf-8"},
    {"/favicon.svg", "favicon.svg", "image/svg+xml"},
};

bool Loopback(const struct sockaddr* address)
{
    if (address->sa_family == AF_INET) {
        auto in = reinterpret_cast<const struct sockaddr_in*>(address);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        auto in6 = reinterpret_cast<const struct sockaddr_in6*>(address);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// Whether `host` names loopback addresses only; `numeric` resolves no name.
bool NamesLoopback(const std::string& host, bool numeric)
{
    // The family stays unspecified, so IPv4 and IPv6 addresses are both looked at.
    struct addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = numeric ? AI_NUMERICHOST : 0;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return false;
    // One address that is not loopback makes the answer false, as does a failed lookup; a name
    // with both kinds therefore does not count as loopback.
    bool loopback = found != nullptr;
    for (struct addrinfo* at = found; at; at = at->ai_next)
        loopback = loopback && Loopback(at->ai_addr);
    freeaddrinfo(found);
    return loopback;
}

// The name in a Host header, without its port and brackets.
std::string HostName(const std::string& header)
{
    // [::1]:8080 gives ::1 and localhost:8080 gives localhost. A bracket that is never closed
    // gives an empty name.
    if (!header.empty() && header[0] == '[') {
        size_t end = header.find(']');
        return end == std::string::npos ? "" : header.substr(1, end - 1);
    }
    return header.substr(0, header.find(':'));
}

// The body set here also marks the response as explained: the error handler in Routes fills in
// only empty bodies.
void Error(httplib::Response& response, int status, const std::string& why)
{
    response.status = status;
    response.set_content(JsonText(Json {{"error", why}}) + "\n", "application/json");
}

// A number of a series: decimal digits that a store can hold.
bool SerialNumber(const std::string& text)
{
    // Nineteen digits always fit an unsigned 64-bit number, so strtoull cannot overflow before the
    // limit is compared.
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return strtoull(text.c_str(), nullptr, 10) <= STORE_NUMBER_LIMIT;
}

// The suite's shorter bound for an idle connection (the read timeout and
// the keep-alive's), for the test of idle clients: it can only shorten the
// bounds, never lengthen them, and is no option.
time_t IdleSeconds(time_t bound)
{
    const char* value = getenv("TORVI_TEST_LINE_IDLE_SECONDS");
    if (!value || !*value)
        return bound;
    char* end = nullptr;
    long seconds = strtol(value, &end, 10);
    // With a bound of 5, the value 2 gives 2, while 9, 0 and 2s all leave 5.
    return *end == '\0' && seconds > 0 && seconds < bound ? time_t(seconds) : bound;
}

}  // namespace

// Resolves names too, unlike the check of a Host header in Admit, so localhost or a name from the
// hosts file can qualify.
bool IsLoopback(const std::string& host)
{
    return NamesLoopback(host, false);
}

// Keeps a reference to the store, which has to outlive the server. The handlers that Routes
// registers capture this object, so it must stay in place while requests are served.
CLineServer::CLineServer(CLineStore& store) : m_Store(store)
{
    // The library takes ownership of the pool it gets from this factory.
    m_Server.new_task_queue = [] { return new httplib::ThreadPool(THREADS); };
    m_Server.set_read_timeout(IdleSeconds(READ_SECONDS));
    m_Server.set_write_timeout(WRITE_SECONDS);
    m_Server.set_keep_alive_timeout(IdleSeconds(KEEP_ALIVE_SECONDS));
    m_Server.set_payload_max_length(BODY_LIMIT);
    m_Server.set_default_headers({{"Content-Security-Policy", SECURITY_POLICY},
                                  {"X-Content-Type-Options", "nosniff"},
                                  {"X-Frame-Options", "DENY"},
                                  {"Referrer-Policy", "no-referrer"},
                                  {"Cache-Control", "no-store"}});
    Routes();
}

bool CLineServer::Bind(const std::string& host, int port, std::string& why)
{
    // Decides whether Admit checks the Host header, so it has to be settled before the first
    // request is served.
    m_Loopback = IsLoopback(host);
    // Cleared so that an error left by an earlier call is not reported as the reason; a bind that
    // fails without setting errno gets the general text.
    errno = 0;
    // With port 0 the library returns the port it got, and the URL needs that number, not the 0.
    int bound = port == 0 ? m_Server.bind_to_any_port(host) : port;
    bool good = port == 0 ? bound > 0 : m_Server.bind_to_port(host, port);
    if (!good) {
        why = errno != 0 ? strerror(errno) : "no such address";
        return false;
    }
    bool v6 = host.find(':') != std::string::npos;
    m_Url = "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(bound) + "/";
    return true;
}

// Blocks the calling thread, so Stop has to be called from somewhere else.
bool CLineServer::Serve()
{
    return m_Server.listen_after_bind();
}

void CLineServer::Stop()
{
    m_Server.stop();
}

// Before any route: only GET and HEAD, no body, and on loopback only the
// names of loopback, so that a page of another site cannot reach the view
// through a name of its own that points here (DNS rebinding).
httplib::Server::HandlerResponse CLineServer::Admit(const httplib::Request& request,
                                                    httplib::Response& response) const
{
    // Handled ends the request with the response written here; Unhandled at the end lets the
    // routes have it.
    if (request.method != "GET" && request.method != "HEAD") {
        response.set_header("Allow", "GET, HEAD");
        Error(response, 405, "torvi-line only reads: GET and HEAD");
        return httplib::Server::HandlerResponse::Handled;
    }
    // The headers are checked as well as the body, because a body may be announced but not read
    // yet. A chunked one has no Content-Length, hence the test for Transfer-Encoding.
    if (!request.body.empty() || request.get_header_value<uint64_t>("Content-Length") > 0 ||
        request.has_header("Transfer-Encoding")) {
        response.set_header("Connection", "close");
        Error(response, 413, "a request to torvi-line carries no body");
        return httplib::Server::HandlerResponse::Handled;
    }
    std::string host = HostName(request.get_header_value("Host"));
    if (m_Loopback && host != "localhost" && !NamesLoopback(host, true)) {
        Error(response, 421, "this view answers only to the names of this machine's loopback");
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

void CLineServer::Routes()
{
    m_Server.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            return Admit(request, response);
        });
    for (const CRoute& route : PAGE_ROUTES) {
        const CPageAsset* asset = PageAsset(route.asset);
        // An asset that is not built in gets no route, so its path is answered with 404.
        if (!asset)
            continue;
        std::string content(reinterpret_cast<const char*>(asset->bytes), asset->size);
        std::string type = route.type;
        // The content and type are captured by value, since both locals end with this turn of the
        // loop. HEAD requests are served by the Get handlers too.
        m_Server.Get(route.path, [content, type](const httplib::Request&, httplib::Response& r) {
            r.set_content(content, type.c_str());
        });
    }
    m_Server.Get("/api/summary",
                 [this](const httplib::Request& request, httplib::Response& response) {
                     Summary(request, response);
                 });
    m_Server.Get("/api/runs", [this](const httplib::Request& request, httplib::Response& response) {
        Runs(request, response);
    });
    m_Server.Get("/runs.csv", [this](const httplib::Request& request, httplib::Response& response) {
        Csv(request, response);
    });
    // Gives the library's own refusals a JSON body like that of the other errors, and leaves
    // responses that already have one alone.
    m_Server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty() && response.status == 404)
            Error(response, 404, "no such page");
        else if (response.body.empty())
            Error(response, response.status, "the request was refused");
    });
}

// The day a request names (day=YYYY-MM-DD), today's when it names none.
bool CLineServer::Day(const httplib::Request& request, httplib::Response& response,
                      CLocalDay& day) const
{
    // Only a missing parameter means today; day= with an empty value goes to ParseDay.
    if (!request.has_param("day")) {
        day = Today();
        return true;
    }
    if (ParseDay(request.get_param_value("day"), day))
        return true;
    Error(response, 400, "day wants a day of the calendar as YYYY-MM-DD");
    return false;
}

// Answers 503 when the store fails. The next request tries the store afresh, so a passing failure
// needs no restart.
bool CLineServer::Read(const CRunQuery& query, CRunTable& table, httplib::Response& response)
{
    std::string why;
    if (m_Store.Runs(query, table, why))
        return true;
    Error(response, 503, "the store cannot be read: " + why);
    return false;
}

// The records of the day a request names; false when the response says why
// there are none.
bool CLineServer::ReadDay(const httplib::Request& request, httplib::Response& response,
                          CLocalDay& day, CRunTable& table)
{
    // The kind is not set here, so this relies on a new CRunQuery asking for a day.
    CRunQuery query;
    if (!Day(request, response, day))
        return false;
    query.day = BoundsOf(day);
    return Read(query, table, response);
}

void CLineServer::Summary(const httplib::Request& request, httplib::Response& response)
{
    CLocalDay day;
    CRunTable table;
    if (!ReadDay(request, response, day, table))
        return;
    // When the store was read, in the zone of the day, for the page to say:
    // a browser elsewhere has a clock of another zone.
    Json summary = DaySummary(day, table);
    summary["read"] = LocalText(UtcText(time(nullptr)));
    response.set_content(JsonText(summary) + "\n", "application/json");
}

void CLineServer::Runs(const httplib::Request& request, httplib::Response& response)
{
    CRunQuery query;
    int asked = int(request.has_param("serial")) + int(request.has_param("device")) +
                int(request.has_param("day"));
    // Exactly one must be present: none gives 0, and serial with day gives 2. So Day never falls
    // back to today here, unlike in Summary and Csv.
    if (asked != 1)
        return Error(response, 400, "name one of serial=N, device=TEXT and day=YYYY-MM-DD");
    if (request.has_param("serial")) {
        query.kind = CRunQuery::Kind::Serial;
        query.serial = request.get_param_value("serial");
        if (!SerialNumber(query.serial))
            return Error(response, 400, "serial wants a serial number: decimal digits");
    } else if (request.has_param("device")) {
        query.kind = CRunQuery::Kind::Device;
        query.device = request.get_param_value("device");
        // The size is in bytes, so letters outside ASCII count more than once. An empty text would
        // match every device.
        if (query.device.empty() || query.device.size() > DEVICE_SEARCH_LIMIT)
            return Error(response, 400, "device wants a text of 1 to 256 bytes");
    } else {
        CLocalDay day;
        if (!Day(request, response, day))
            return;
        query.day = BoundsOf(day);
    }
    CRunTable table;
    if (Read(query, table, response))
        response.set_content(JsonText(RecordsJson(table)) + "\n", "application/json");
}

void CLineServer::Csv(const httplib::Request& request, httplib::Response& response)
{
    CLocalDay day;
    CRunTable table;
    if (!ReadDay(request, response, day, table))
        return;
    // Set only once the records are read, so an error is not offered as a download.
    response.set_header("Content-Disposition",
                        "attachment; filename=\"torvi-runs-" + DayText(day) + ".csv\"");
    response.set_content(RecordsCsv(table), "text/csv; charset=utf-8");
}
