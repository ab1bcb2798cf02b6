// The page's HTTP server on the loopback: the page itself (built into the program), the
// JSON calls its front end adds, and one stream of live updates per open page. Every request
// must carry the run's token and name this server as its Host (and Origin, when it has one):
// another site's page in the same browser cannot drive the bench. At most kMaxPages pages
// follow the updates at once; one that falls kMaxQueuedBytes behind is dropped, never the run.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace mvx::studio {

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 0;           // 0: a free port
    std::string front;      // "bench" or "operator": which panels the page shows
    std::string token = {}; // "": a fresh random one
};

// What a handler answers: a JSON body, or a file to download.
struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::string file_name = {}; // set: offered as a download under this name
    static Reply json(const nlohmann::json& j, int status = 200);
    static Reply refusal(const std::string& line, int status = 400); // {"error": line}
};

struct Call {
    const httplib::Request& request;
    std::string_view body() const;
    std::string param(const std::string& name) const;
};

class StudioServer {
  public:
    static constexpr std::size_t kMaxPages = 4;
    static constexpr std::size_t kMaxQueuedBytes = 4u << 20;
    // How often queued updates go out: about 30 a second.
    static constexpr int kBatchMs = 33;
    // A stream says something this often even when nothing happens, so that a vanished page
    // is found out.
    static constexpr int kKeepAliveMs = 5000;

    explicit StudioServer(ServerOptions options);
    ~StudioServer();
    StudioServer(const StudioServer&) = delete;
    StudioServer& operator=(const StudioServer&) = delete;

    using Handler = std::function<Reply(const Call&)>;
    void get(const std::string& path, Handler handler);
    // A body larger than `max_body` is refused (413) before the handler sees it.
    void post(const std::string& path, std::size_t max_body, Handler handler);

    // Queues an update for every open page; sent with the others of its batch.
    void publish(nlohmann::json update);

    // Binds and serves on a thread of its own; throws std::runtime_error saying why not.
    void start();
    void stop();
    int port() const { return port_; }
    const std::string& token() const { return options_.token; }
    std::string address() const; // the page, with its token
    std::size_t pages() const;

  private:
    struct Page;
    bool allowed(const httplib::Request& request, std::string& why) const;
    void pump();

    ServerOptions options_;
    std::unique_ptr<httplib::Server> http_;
    std::thread listener_, pump_;
    int port_ = 0;
    std::size_t max_body_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<Page>> pages_;
    nlohmann::json pending_ = nlohmann::json::array();
    bool stopping_ = false;
};

// A fresh random token: 32 hexadecimal digits from the system's random source.
std::string random_token();

} // namespace mvx::studio
