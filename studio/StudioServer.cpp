/*
 * Serves one HTML page and its JSON calls over HTTP, and streams live updates to open pages as
 * server-sent events. Requests pass a host, origin and token check before a route's handler runs.
 * Updates go another way: publish() gathers them in one JSON array, the pump thread turns it into
 * a message per batch and queues that for each page, and each page's stream callback drains its
 * own queue. One mutex guards pages, pending updates and the stopping flag; one condition variable
 * wakes pump and streams. Routes are added without a lock, so they belong before start().
 */
#include "StudioServer.h"

#include "StudioAssets.h"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <random>

namespace mvx::studio {

// Shared by pages_ and the stream's callbacks, so it lives until both let go. Its fields are
// touched under mutex_, and dropped is never cleared once set.
struct StudioServer::Page {
    std::deque<std::string> queue; // messages not yet written
    std::size_t queued_bytes = 0;
    bool dropped = false;
};

Reply Reply::json(const nlohmann::json& j, int status) {
    // With `replace`, invalid UTF-8 becomes a replacement character; the default handler would
    // throw.
    return Reply{status, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Reply Reply::refusal(const std::string& line, int status) {
    return json({{"error", line}}, status);
}

std::string_view Call::body() const {
    return request.body;
}

std::string Call::param(const std::string& name) const {
    return request.has_param(name.c_str()) ? request.get_param_value(name.c_str()) : "";
}

std::string random_token() {
    std::random_device source; // the system's random source
    std::string token;
    for (int i = 0; i < 4; ++i) {
        // Zero padding keeps the length fixed: a draw of 5 gives "00000005", so four draws make 32
        // digits.
        token += fmt::format("{:08x}", static_cast<std::uint32_t>(source()));
    }
    return token;
}

namespace {

// The same length and every byte compared, whatever the first difference.
bool same_token(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

void answer(httplib::Response& res, const Reply& reply) {
    res.status = reply.status;
    if (!reply.file_name.empty()) {
        res.set_header("Content-Disposition",
                       fmt::format("attachment; filename=\"{}\"", reply.file_name));
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(reply.body, reply.content_type.c_str());
}

// The page as one document: its style and script put in, so that it loads in one request
// and needs nothing from anywhere else.
std::string whole_page(const std::string& front, const std::string& token) {
    std::string page(asset_index_html);
    // Replaces the first occurrence only and passes over a missing mark. Each search also covers
    // text put in earlier, so the order of the calls matters.
    const auto put = [&](std::string_view mark, std::string_view text) {
        const auto at = page.find(mark);
        if (at != std::string::npos) {
            page.replace(at, mark.size(), text);
        }
    };
    put("/*STUDIO_CSS*/", asset_studio_css);
    put("//STUDIO_JS", asset_studio_js);
    put("STUDIO_FRONT", front);
    put("STUDIO_TOKEN", token);
    return page;
}

} // namespace

StudioServer::StudioServer(ServerOptions options)
    : options_(std::move(options)), http_(std::make_unique<httplib::Server>()) {
    // Must be settled before whole_page() below, which writes the token into the page.
    if (options_.token.empty()) {
        options_.token = random_token();
    }
    http_->set_read_timeout(5, 0);
    http_->set_write_timeout(5, 0);
    http_->set_keep_alive_timeout(5);
    // Runs ahead of routing, so unknown paths are checked too; Handled ends the request with the
    // 403.
    http_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        std::string why;
        if (!allowed(req, why)) {
            answer(res, Reply::refusal(why, 403));
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    const std::string page = whole_page(options_.front, options_.token);
    http_->Get("/", [page](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'unsafe-inline'; style-src "
                       "'unsafe-inline'; connect-src 'self'; img-src 'self' data:");
        res.set_content(page, "text/html; charset=utf-8");
    });
    http_->Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
        auto page = std::make_shared<Page>();
        {
            const std::lock_guard lock(mutex_);
            // Ended streams are only marked, so they are swept out here before the count;
            // otherwise they would still take up places.
            std::erase_if(pages_, [](const auto& p) { return p->dropped; });
            if (pages_.size() >= kMaxPages) {
                answer(res, Reply::refusal(fmt::format("{} pages follow this run already, the "
                                                       "most it serves; close one and reload",
                                                       kMaxPages),
                                           503));
                return;
            }
            // Added under the same lock as the count, so two requests arriving together cannot
            // both take the last place.
            pages_.push_back(page);
        }
        res.set_header("Cache-Control", "no-store");
        // httplib calls the provider again for as long as it returns true; each call waits for one
        // batch or for the keep-alive time to run out.
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, page](std::size_t, httplib::DataSink& sink) {
                std::deque<std::string> out;
                {
                    std::unique_lock lock(mutex_);
                    wake_.wait_for(lock, std::chrono::milliseconds(kKeepAliveMs), [&] {
                        return stopping_ || page->dropped || !page->queue.empty();
                    });
                    if (stopping_ || page->dropped) {
                        page->dropped = true;
                        return false;
                    }
                    // Taking the whole queue lets the writes below run without the lock, so a slow
                    // page does not hold up publish() or the pump.
                    out.swap(page->queue);
                    page->queued_bytes = 0;
                }
                if (out.empty()) {
                    // A line starting with a colon is a comment that the browser's event stream
                    // ignores; writing it is what shows that a page has vanished.
                    out.emplace_back(": still here\n\n");
                }
                for (const std::string& m : out) {
                    if (!sink.is_writable() || !sink.write(m.data(), m.size())) {
                        const std::lock_guard lock(mutex_);
                        page->dropped = true;
                        return false;
                    }
                }
                return true;
            },
            [this, page](bool) {
                const std::lock_guard lock(mutex_);
                page->dropped = true;
            });
    });
}

StudioServer::~StudioServer() {
    stop();
}

// Expects port_ to be set by start(), since each accepted name includes it, as in
// "localhost:8080". A foreign name that resolves to this machine still arrives with its own Host
// and is refused.
bool StudioServer::allowed(const httplib::Request& req, std::string& why) const {
    const std::string port = std::to_string(port_);
    std::vector<std::string> hosts = {"127.0.0.1:" + port, "localhost:" + port, "[::1]:" + port};
    if (options_.host != "127.0.0.1") {
        hosts.push_back(options_.host + ":" + port);
    }
    const std::string host = req.get_header_value("Host");
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
        why = "refused: the request names another host than this server";
        return false;
    }
    // Browsers leave Origin out of plain page loads, so only one that is present is compared.
    if (req.has_header("Origin")) {
        const std::string origin = req.get_header_value("Origin");
        if (std::none_of(hosts.begin(), hosts.end(),
                         [&](const std::string& h) { return origin == "http://" + h; })) {
            why = "refused: the request comes from another site's page";
            return false;
        }
    }
    // The query parameter serves opened addresses and event streams, which cannot set a header. A
    // header that is present wins, even if wrong.
    const std::string given = req.has_header("X-Studio-Token")
                                  ? req.get_header_value("X-Studio-Token")
                                  : (req.has_param("token") ? req.get_param_value("token") : "");
    if (!same_token(given, options_.token)) {
        why = "refused: the request lacks this run's token (open the address the program "
              "printed)";
        return false;
    }
    return true;
}

void StudioServer::get(const std::string& path, Handler handler) {
    http_->Get(path,
               [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
                   answer(res, handler(Call{req}));
               });
}

void StudioServer::post(const std::string& path, std::size_t max_body, Handler handler) {
    // httplib has one limit for all routes, so it gets the largest. With routes of 1000 and 5000
    // bytes, a 3000-byte body gets past httplib and is refused by the first route's own check.
    max_body_ = std::max(max_body_, max_body);
    http_->set_payload_max_length(max_body_);
    http_->Post(path, [max_body, handler = std::move(handler)](const httplib::Request& req,
                                                               httplib::Response& res) {
        if (req.body.size() > max_body) {
            answer(res, Reply::refusal(fmt::format("{} bytes: more than the {} this takes",
                                                   req.body.size(), max_body),
                                       413));
            return;
        }
        answer(res, handler(Call{req}));
    });
}

void StudioServer::publish(nlohmann::json update) {
    const std::lock_guard lock(mutex_);
    pending_.push_back(std::move(update));
}

void StudioServer::pump() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Waiting releases the lock, so publish() can add to the batch. The predicate looks at
        // stopping_ alone, so other wake-ups do not cut the interval short.
        wake_.wait_for(lock, std::chrono::milliseconds(kBatchMs), [&] { return stopping_; });
        if (pending_.empty() || stopping_) {
            continue;
        }
        // The compact dump holds no raw line break, so the whole array fits in one data line; the
        // blank line ends the event.
        std::string message =
            "data: " + pending_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
            "\n\n";
        pending_ = nlohmann::json::array();
        for (const auto& page : pages_) {
            if (page->dropped) {
                continue;
            }
            // The new message counts too: with 4194000 bytes queued, 300 more fit under 4194304
            // but 400 drop the page.
            if (page->queued_bytes + message.size() > kMaxQueuedBytes) {
                page->dropped = true; // too slow or gone: its stream ends, the run goes on
                page->queue.clear();
                page->queued_bytes = 0;
                continue;
            }
            page->queued_bytes += message.size();
            page->queue.push_back(message);
        }
        std::erase_if(pages_, [](const auto& p) { return p->dropped; });
        // Also wakes streams whose page was just erased: they hold their own pointer, see dropped
        // and end.
        wake_.notify_all();
    }
}

void StudioServer::start() {
    // Binding happens on the caller's thread, so a failure throws before any thread exists, and
    // port_ is known before the first request is checked.
    if (options_.port == 0) {
        port_ = http_->bind_to_any_port(options_.host.c_str());
        if (port_ <= 0) {
            throw std::runtime_error(fmt::format("cannot listen on {}", options_.host));
        }
    } else {
        if (!http_->bind_to_port(options_.host.c_str(), options_.port)) {
            throw std::runtime_error(
                fmt::format("cannot listen on {}:{} (in use?)", options_.host, options_.port));
        }
        port_ = options_.port;
    }
    pump_ = std::thread([this] { pump(); });
    listener_ = std::thread([this] { http_->listen_after_bind(); });
}

void StudioServer::stop() {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        // Set under the lock, so that no waiter can test the flag, miss the notification and sleep
        // on. The streams must wake before the join below, which waits for their requests to
        // finish.
        stopping_ = true;
    }
    wake_.notify_all();
    http_->stop();
    // Not joinable when start() never ran or threw.
    if (listener_.joinable()) {
        listener_.join();
    }
    if (pump_.joinable()) {
        pump_.join();
    }
}

std::string StudioServer::address() const {
    return fmt::format("http://{}:{}/?token={}", options_.host, port_, options_.token);
}

std::size_t StudioServer::pages() const {
    const std::lock_guard lock(mutex_);
    // Dropped pages stay in pages_ until the next sweep, so they are left out of the count.
    return static_cast<std::size_t>(
        std::count_if(pages_.begin(), pages_.end(), [](const auto& p) { return !p->dropped; }));
}

} // namespace mvx::studio
