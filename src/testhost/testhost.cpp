// brindaso-testhost: the compiled-in page and the command router served over
// loopback HTTP, so that a browser driven by the tests can run the page
// against the real commands. Not part of the product.
//
//   brindaso-testhost [--root DIR]
//
// It listens on 127.0.0.1 at an ephemeral port with a fresh random secret and
// prints, as its first line of standard output:
//
//   URL http://127.0.0.1:PORT/index.html?token=SECRET TOKEN SECRET
//
// Every request must carry the secret: as the "token" query parameter (the
// first page load; the reply then sets the cookie "brindaso_token"), as that
// cookie (the page's own files and the event stream), or in the header
// "X-Brindaso-Token" (every POST requires the header). The Host header must be
// exactly 127.0.0.1:PORT, given once, and an Origin header, when present,
// exactly http://127.0.0.1:PORT, given once. The page files and the event
// stream go only to the page itself or to a top-level load (Sec-Fetch-Site
// same-origin or none, when the client sends it); no reply may be framed.
//
//   GET  /<file>            page files, sent deflate-compressed when accepted
//   POST /invoke/<command>  body: the argument object; reply
//                           {"ok":true,"value":...} or {"ok":false,"error":"..."}
//                           headers X-Brindaso-Page / X-Brindaso-Seq keep one
//                           page's calls in the order it made them
//   POST /invoke-batch      several calls in one request: body one line per
//                           call, "<command>\t<argument object>"; the reply
//                           streams one line per call as it is answered,
//                           {"i":<line index>,"ok":...,"value"/"error":...},
//                           in the order the answers come; X-Brindaso-Page /
//                           X-Brindaso-Seq as above, one number for the batch
//   POST /shell             body {"op": ...}: dialogs and window requests
//   GET  /events            server-sent events: "hello" first, then
//                           {"event": name, "payload": ...} per event
//   POST /test/dialog-answers  body: a list of paths relative to --root (or
//                           null for a cancelled dialog), answered in order
//   GET  /test/state        window title, full screen, close/destroy/exit
//                           requests and the dialogs asked for
//   POST /test/emit         body {"event", "payload"}: sends an event
//   POST /test/close-request  asks the page as the window's close button would
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <openssl/rand.h>

#include "assets/page_assets.hpp"
#include "bridge/router.hpp"

namespace app_lib::testhost {

namespace {

namespace fs = std::filesystem;
using json::Json;

// Events fan out to every open event stream.
class EventLog {
public:
    void push(std::string frame) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.push_back(std::move(frame));
        }
        wake_.notify_all();
    }
    std::size_t end() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }
    // Frames from index on, waiting up to timeout for at least one.
    std::vector<std::string> wait_from(std::size_t index, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, timeout, [&] { return frames_.size() > index || stopping_; });
        return {frames_.begin() + static_cast<std::ptrdiff_t>(std::min(index, frames_.size())), frames_.end()};
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
    }
    bool stopping() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopping_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> frames_;
    bool stopping_ = false;
};

std::string event_frame(std::string_view name, const Json& payload) {
    Json message = Json::object();
    message["event"] = std::string(name);
    message["payload"] = payload;
    return "data: " + json::dump(message) + "\n\n";
}

class HostHandle : public AppHandle {
public:
    explicit HostHandle(EventLog& log) : log_(log) {}
    void emit(std::string_view event, const Json& payload) override { log_.push(event_frame(event, payload)); }
    void exit(int status) override { exit_status = status; }
    std::atomic<int> exit_status{-1};

private:
    EventLog& log_;
};

// Hands a page's calls to the executor in the order the page numbered them,
// whatever order their connections deliver them in.
class CallOrder {
public:
    template <class F>
    void in_turn(const std::string& page, std::uint64_t seq, F submit) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::uint64_t& next = next_[page];
        // A call lost on the way must not hold the others up for long.
        wake_.wait_for(lock, std::chrono::seconds(5), [&] { return next >= seq; });
        submit();
        next = std::max(next, seq + 1);
        wake_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, std::uint64_t> next_;
};

// The answers of one batch of calls, handed from the command threads to the
// connection that streams them out.
class BatchReplies {
public:
    explicit BatchReplies(std::size_t count) : remaining_(count) {}
    void add(std::string line) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_ += line;
        }
        wake_.notify_all();
    }
    // The answers that came since the last take, waiting up to timeout for
    // one; done once every answer has been taken.
    std::string take(std::chrono::milliseconds timeout, bool& done) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, timeout, [&] { return !ready_.empty(); });
        std::string out;
        out.swap(ready_);
        remaining_ -= static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
        done = remaining_ == 0;
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string ready_;
    std::size_t remaining_;
};

// One line of a batch reply: the call's index and its answer.
std::string batch_line(std::size_t index, const Reply& r) {
    std::string head = "{\"i\":" + std::to_string(index);
    if (r.ok) return head + ",\"ok\":true,\"value\":" + r.text + "}\n";
    return head + ",\"ok\":false,\"error\":" + json::dump(Json(r.text)) + "}\n";
}

struct WindowState {
    std::mutex mutex;
    std::string title = "Brindaso";
    bool fullscreen = false;
    int close_requests = 0;
    int destroy_requests = 0;
    bool intercept_close = false;
    std::deque<Json> dialog_answers;  // relative path or null
    Json dialogs = Json::array();     // what the page asked for
};

std::string random_secret() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::fprintf(stderr, "brindaso-testhost: no random source\n");
        std::exit(101);
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

bool same_secret(const std::string& given, const std::string& secret) {
    return given.size() == secret.size() && CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

std::string cookie_value(const httplib::Request& req, std::string_view name) {
    std::string cookies = req.get_header_value("Cookie");
    std::size_t pos = 0;
    while (pos < cookies.size()) {
        std::size_t end = cookies.find(';', pos);
        if (end == std::string::npos) end = cookies.size();
        std::string part = cookies.substr(pos, end - pos);
        std::size_t start = part.find_first_not_of(' ');
        if (start != std::string::npos) part = part.substr(start);
        if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 && part[name.size()] == '=') {
            return part.substr(name.size() + 1);
        }
        pos = end + 1;
    }
    return {};
}

void send_json(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json; charset=utf-8");
}

void send_error(httplib::Response& res, int status, const std::string& text) {
    Json j = Json::object();
    j["ok"] = false;
    j["error"] = text;
    send_json(res, status, json::dump(j));
}

// A queued dialog answer must stay inside the test's folder.
std::optional<std::string> confined(const fs::path& root, const std::string& relative) {
    fs::path p(relative);
    if (relative.empty() || p.is_absolute()) return std::nullopt;
    for (const fs::path& part : p) {
        if (part == "..") return std::nullopt;
    }
    return (root / p).lexically_normal().string();
}

// A connection's bytes as the library reads them, keeping the lines of the
// request being read: the library drops a header whose value is empty, so
// an empty Origin would otherwise look like no Origin at all.
class RecordingStream : public httplib::Stream {
public:
    RecordingStream(int sock, int read_timeout_ms, int write_timeout_ms)
        : sock_(sock), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms) {}

    bool is_readable() const override { return pending() || wait(POLLIN, read_timeout_ms_); }
    bool is_writable() const override { return wait(POLLOUT, write_timeout_ms_); }
    ssize_t read(char* ptr, size_t size) override {
        if (!pending()) {
            if (!wait(POLLIN, read_timeout_ms_)) return -1;
            ssize_t n = ::recv(sock_, buf_, sizeof buf_, 0);
            if (n <= 0) return n;
            pos_ = 0;
            len_ = static_cast<std::size_t>(n);
        }
        const std::size_t k = std::min(size, len_ - pos_);
        std::memcpy(ptr, buf_ + pos_, k);
        pos_ += k;
        if (request_lines.size() < kMaxRecorded) request_lines.append(ptr, k);
        return static_cast<ssize_t>(k);
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        return ::send(sock_, ptr, size, MSG_NOSIGNAL);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
    socket_t socket() const override { return sock_; }

    // Waits up to timeout_ms for the next request to begin.
    bool next_request_within(int timeout_ms) const { return pending() || wait(POLLIN, timeout_ms); }

    // The bytes read since the request began (its request line and header
    // lines come first: the library reads them one byte at a time).
    std::string request_lines;

private:
    static constexpr std::size_t kMaxRecorded = 65536;

    bool pending() const { return pos_ < len_; }
    bool wait(short events, int timeout_ms) const {
        pollfd p{sock_, events, 0};
        int rc;
        do {
            rc = ::poll(&p, 1, timeout_ms);
        } while (rc < 0 && errno == EINTR);
        return rc > 0;
    }
    void address(bool remote, std::string& ip, int& port) const {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int rc = remote ? ::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len)
                        : ::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len);
        if (rc != 0 || addr.sin_family != AF_INET) return;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
        ip = text;
        port = ntohs(addr.sin_port);
    }

    int sock_;
    int read_timeout_ms_, write_timeout_ms_;
    char buf_[4096];
    std::size_t pos_ = 0, len_ = 0;
};

// Whether the header lines hold an Origin whose value is empty.
bool has_empty_origin(std::string_view lines) {
    const std::size_t end = lines.find("\r\n\r\n");
    lines = lines.substr(0, end);
    std::size_t start = lines.find("\r\n");
    while (start != std::string_view::npos) {
        start += 2;
        const std::size_t stop = lines.find("\r\n", start);
        std::string_view line = lines.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
        const std::size_t colon = line.find(':');
        if (colon == 6) {
            std::string name(line.substr(0, 6));
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string_view value = line.substr(7);
            if (name == "origin" && value.find_first_not_of(" \t") == std::string_view::npos) return true;
        }
        start = stop;
    }
    return false;
}

// The library's server, serving each connection through a RecordingStream so
// that a request with an empty Origin reaches the handlers with that Origin
// (and is refused there like any other foreign one).
class DoorServer : public httplib::Server {
private:
    bool process_and_close_socket(socket_t sock) override {
        int one = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        RecordingStream stream(sock, static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                               static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
        bool ok = false;
        const int keep_alive_ms = static_cast<int>(keep_alive_timeout_sec_ * 1000);
        for (std::size_t count = keep_alive_max_count_;
             svr_sock_ != INVALID_SOCKET && count > 0 && stream.next_request_within(keep_alive_ms); --count) {
            stream.request_lines.clear();
            bool closed = false;
            ok = process_request(stream, count == 1, closed, [&stream](httplib::Request& req) {
                if (has_empty_origin(stream.request_lines)) req.headers.emplace("Origin", "");
            });
            if (!ok || closed) break;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }
};

struct Host {
    std::string secret;
    std::string host_header;
    std::string origin;
    fs::path root;
    EventLog events;
    HostHandle handle{events};
    CommandExecutor executor;
    CallOrder order;
    WindowState window;
    DoorServer server;

    // The request's secret and addressing; answers and returns false when
    // they are wrong. header_only: the secret must come in the header.
    bool admit(const httplib::Request& req, httplib::Response& res, bool header_only) {
        // The library would compress text replies itself (slowly, for large
        // ones): hide the client's encodings from it; serve_file reads them
        // first and sends the page files pre-compressed.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        // One Host, ours; at most one Origin, ours (an empty one is not ours).
        if (req.get_header_value_count("Host") != 1 || req.get_header_value("Host") != host_header) {
            send_error(res, 421, "wrong Host");
            return false;
        }
        if (req.get_header_value_count("Origin") > 1 ||
            (req.has_header("Origin") && req.get_header_value("Origin") != origin)) {
            send_error(res, 403, "wrong Origin");
            return false;
        }
        bool ok = same_secret(req.get_header_value("X-Brindaso-Token"), secret);
        if (!ok && !header_only) {
            ok = same_secret(req.get_param_value("token"), secret) ||
                 same_secret(cookie_value(req, "brindaso_token"), secret);
        }
        if (!ok) {
            send_error(res, 401, "missing or wrong secret");
            return false;
        }
        return true;
    }

    // Requests answered from the cookie (page files, the event stream) come
    // from the page itself or are the browser's own top-level load; a page
    // of another port of this host is the same site, so SameSite alone would
    // still let it use them. Clients without fetch metadata are not browsers.
    static bool from_the_page(const httplib::Request& req, httplib::Response& res) {
        if (!req.has_header("Sec-Fetch-Site")) return true;
        const std::string site = req.get_header_value("Sec-Fetch-Site");
        if (req.get_header_value_count("Sec-Fetch-Site") == 1 && (site == "same-origin" || site == "none")) {
            return true;
        }
        send_error(res, 403, "not a request of the page");
        return false;
    }

    void serve_file(const httplib::Request& req, httplib::Response& res) {
        const bool deflate = req.get_header_value("Accept-Encoding").find("deflate") != std::string::npos;
        if (!admit(req, res, false) || !from_the_page(req, res)) return;
        const assets::Asset* asset = assets::find_asset(req.path);
        if (!asset) {
            send_error(res, 404, "no such page file");
            return;
        }
        if (same_secret(req.get_param_value("token"), secret)) {
            res.set_header("Set-Cookie", "brindaso_token=" + secret + "; Path=/; HttpOnly; SameSite=Strict");
        }
        res.set_header("Cache-Control", "no-store");
        std::string mime(asset->mime);
        if (deflate) {
            res.set_header("Content-Encoding", "deflate");
            res.set_content(std::string(asset->deflated), mime.c_str());
        } else {
            res.set_content(assets::contents(*asset), mime.c_str());
        }
    }

    void invoke(const httplib::Request& req, httplib::Response& res) {
        if (!admit(req, res, true)) return;
        std::string name = req.matches[1];
        auto promise = std::make_shared<std::promise<Reply>>();
        std::future<Reply> future = promise->get_future();
        bool known = false;
        auto submit = [&] {
            known = executor.submit(name, req.body, handle, [promise](Reply r) { promise->set_value(std::move(r)); });
        };
        std::string page = req.get_header_value("X-Brindaso-Page");
        std::string seq = req.get_header_value("X-Brindaso-Seq");
        if (!page.empty() && !seq.empty()) {
            order.in_turn(page, std::strtoull(seq.c_str(), nullptr, 10), submit);
        } else {
            submit();
        }
        if (!known) {
            send_error(res, 200, "Command " + name + " not found");
            return;
        }
        Reply r = future.get();
        if (r.ok) {
            send_json(res, 200, "{\"ok\":true,\"value\":" + r.text + "}");
        } else {
            send_error(res, 200, r.text);
        }
    }

    // The page sends the calls it makes together in one request: one HTTP
    // round trip instead of one per call, and no wait for a free connection
    // (the browser keeps at most six per host). Each call still gets exactly
    // its own argument text; the answers stream back as they come.
    void invoke_batch(const httplib::Request& req, httplib::Response& res) {
        if (!admit(req, res, true)) return;
        std::vector<std::pair<std::string, std::string>> calls;
        std::string_view body = req.body;
        while (!body.empty()) {
            std::size_t end = body.find('\n');
            std::string_view line = body.substr(0, end);
            std::size_t tab = line.find('\t');
            if (tab == std::string_view::npos) {
                calls.emplace_back(std::string(line), std::string());
            } else {
                calls.emplace_back(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
            }
            if (end == std::string_view::npos) break;
            body.remove_prefix(end + 1);
        }
        if (calls.empty()) return send_error(res, 400, "empty batch");
        auto replies = std::make_shared<BatchReplies>(calls.size());
        auto submit_all = [&] {
            for (std::size_t i = 0; i < calls.size(); ++i) {
                auto& [name, args] = calls[i];
                bool known = executor.submit(name, std::move(args), handle,
                                             [replies, i](Reply r) { replies->add(batch_line(i, r)); });
                if (!known) replies->add(batch_line(i, Reply::error("Command " + name + " not found")));
            }
        };
        std::string page = req.get_header_value("X-Brindaso-Page");
        std::string seq = req.get_header_value("X-Brindaso-Seq");
        if (!page.empty() && !seq.empty()) {
            order.in_turn(page, std::strtoull(seq.c_str(), nullptr, 10), submit_all);
        } else {
            submit_all();
        }
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider("application/x-ndjson", [replies](std::size_t, httplib::DataSink& sink) {
            bool done = false;
            std::string out = replies->take(std::chrono::seconds(1), done);
            if (!out.empty() && !sink.write(out.data(), out.size())) return false;
            if (done) sink.done();
            return true;
        });
    }

    void shell(const httplib::Request& req, httplib::Response& res) {
        if (!admit(req, res, true)) return;
        std::optional<Json> body = json::parse(req.body);
        if (!body || !body->is_object() || !body->contains("op") || !(*body)["op"].is_string()) {
            send_error(res, 400, "malformed shell request");
            return;
        }
        const std::string op = (*body)["op"].get<std::string>();
        Json result = nullptr;
        std::lock_guard<std::mutex> lock(window.mutex);
        if (op == "ready") {
        } else if (op == "dialog.open" || op == "dialog.save") {
            window.dialogs.push_back(*body);
            if (!window.dialog_answers.empty()) {
                Json next = window.dialog_answers.front();
                window.dialog_answers.pop_front();
                if (next.is_string()) result = *confined(root, next.get<std::string>());
            }
        } else if (op == "window.setTitle") {
            window.title = body->value("title", std::string());
        } else if (op == "window.isFullscreen") {
            result = window.fullscreen;
        } else if (op == "window.setFullscreen") {
            window.fullscreen = body->value("value", false);
        } else if (op == "window.interceptClose") {
            window.intercept_close = body->value("value", false);
        } else if (op == "window.close") {
            ++window.close_requests;
        } else if (op == "window.destroy") {
            ++window.destroy_requests;
        } else {
            send_error(res, 400, "unknown shell request " + op);
            return;
        }
        send_json(res, 200, "{\"ok\":true,\"value\":" + json::dump(result) + "}");
    }

    void event_stream(const httplib::Request& req, httplib::Response& res) {
        if (!admit(req, res, false) || !from_the_page(req, res)) return;
        res.set_header("Cache-Control", "no-store");
        auto next = std::make_shared<std::size_t>(events.end());
        auto greeted = std::make_shared<bool>(false);
        res.set_chunked_content_provider("text/event-stream", [this, next, greeted](std::size_t, httplib::DataSink& sink) {
            if (!*greeted) {
                *greeted = true;
                std::string hello = "event: hello\ndata: {}\n\n";
                return sink.write(hello.data(), hello.size());
            }
            std::vector<std::string> frames = events.wait_from(*next, std::chrono::seconds(10));
            if (events.stopping()) {
                sink.done();
                return true;
            }
            if (frames.empty()) {
                static const std::string keepalive = ": keep-alive\n\n";
                return sink.write(keepalive.data(), keepalive.size());
            }
            std::string out;
            for (const std::string& f : frames) out += f;
            *next += frames.size();
            return sink.write(out.data(), out.size());
        });
    }

    void test_endpoints() {
        server.Post("/test/dialog-answers", [this](const httplib::Request& req, httplib::Response& res) {
            if (!admit(req, res, true)) return;
            std::optional<Json> body = json::parse(req.body);
            if (!body || !body->is_array()) return send_error(res, 400, "expected a list of paths or nulls");
            std::vector<Json> answers;
            for (const Json& a : *body) {
                if (a.is_null()) {
                    answers.push_back(nullptr);
                } else if (a.is_string() && confined(root, a.get<std::string>())) {
                    answers.push_back(a);
                } else {
                    return send_error(res, 400, "dialog answers must be paths inside the test folder");
                }
            }
            std::lock_guard<std::mutex> lock(window.mutex);
            for (Json& a : answers) window.dialog_answers.push_back(std::move(a));
            send_json(res, 200, "{\"ok\":true,\"value\":null}");
        });
        server.Get("/test/state", [this](const httplib::Request& req, httplib::Response& res) {
            if (!admit(req, res, true)) return;
            std::lock_guard<std::mutex> lock(window.mutex);
            Json j = Json::object();
            j["title"] = window.title;
            j["fullscreen"] = window.fullscreen;
            j["interceptClose"] = window.intercept_close;
            j["closeRequests"] = window.close_requests;
            j["destroyRequests"] = window.destroy_requests;
            int status = handle.exit_status;
            j["exitStatus"] = status < 0 ? Json(nullptr) : Json(status);
            j["pendingDialogAnswers"] = window.dialog_answers.size();
            j["dialogs"] = window.dialogs;
            j["root"] = root.string();
            send_json(res, 200, "{\"ok\":true,\"value\":" + json::dump(j) + "}");
        });
        server.Post("/test/emit", [this](const httplib::Request& req, httplib::Response& res) {
            if (!admit(req, res, true)) return;
            std::optional<Json> body = json::parse(req.body);
            if (!body || !body->is_object() || !body->contains("event") || !(*body)["event"].is_string()) {
                return send_error(res, 400, "expected {\"event\": name, \"payload\": value}");
            }
            handle.emit((*body)["event"].get<std::string>(), body->value("payload", Json(nullptr)));
            send_json(res, 200, "{\"ok\":true,\"value\":null}");
        });
        server.Post("/test/close-request", [this](const httplib::Request& req, httplib::Response& res) {
            if (!admit(req, res, true)) return;
            bool intercepted;
            {
                std::lock_guard<std::mutex> lock(window.mutex);
                intercepted = window.intercept_close;
                if (!intercepted) ++window.close_requests;
            }
            if (intercepted) events.push(event_frame("shell://close-requested", nullptr));
            send_json(res, 200, std::string("{\"ok\":true,\"value\":") + (intercepted ? "true" : "false") + "}");
        });
    }
};

}  // namespace

int run(int argc, char** argv) {
    auto host = std::make_unique<Host>();
    host->root = fs::current_path();
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) {
            host->root = fs::absolute(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: brindaso-testhost [--root DIR]\n");
            return 2;
        }
    }
    std::error_code ec;
    fs::create_directories(host->root, ec);
    host->root = fs::weakly_canonical(host->root, ec);
    host->secret = random_secret();

    DoorServer& server = host->server;
    // Calls block their connection until answered and event streams stay
    // open: give the page plenty of connections.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Replies go out as headers then body; without this, Nagle's algorithm
    // holds the body back for a delayed acknowledgement on kept-alive links.
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(100000);
    // No other page may frame this one.
    server.set_default_headers({{"X-Frame-Options", "DENY"}, {"Content-Security-Policy", "frame-ancestors 'none'"}});
    Host* h = host.get();
    server.Post(R"(/invoke/([^/]+))", [h](const httplib::Request& req, httplib::Response& res) { h->invoke(req, res); });
    server.Post("/invoke-batch", [h](const httplib::Request& req, httplib::Response& res) { h->invoke_batch(req, res); });
    server.Post("/shell", [h](const httplib::Request& req, httplib::Response& res) { h->shell(req, res); });
    server.Get("/events", [h](const httplib::Request& req, httplib::Response& res) { h->event_stream(req, res); });
    h->test_endpoints();
    server.Get(R"(/.*)", [h](const httplib::Request& req, httplib::Response& res) { h->serve_file(req, res); });

    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "brindaso-testhost: cannot listen on 127.0.0.1\n");
        return 101;
    }
    h->host_header = "127.0.0.1:" + std::to_string(port);
    h->origin = "http://" + h->host_header;
    std::printf("URL %s/index.html?token=%s TOKEN %s\n", h->origin.c_str(), h->secret.c_str(), h->secret.c_str());
    std::fflush(stdout);
    server.listen_after_bind();
    h->events.stop();
    std::fflush(stdout);
    _exit(0);
}

}  // namespace app_lib::testhost

int main(int argc, char** argv) { return app_lib::testhost::run(argc, argv); }
