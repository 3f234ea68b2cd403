// What one websocket request costs the browser server's threads, through
// its real port from a websocket client on loopback: the processor time of
// the server's thread ("web_<port>": the frame, the request's parse, the
// task's reading of it, the send of the reply) and of its submission worker
// ("web_task_<port>": a "ret" reply built and made ready to send), per
// request, as the counters "server_us" and "worker_us"; the benchmark's time
// is their sum.
//
// Rows: Request/0 a small ordinary request ("isFileExist"), Request/1 a
// saveFile of 1 MiB, Request/2 a saveFile whose content is a 4 MiB program
// text (line ends and quotes to unescape); Reply/0 a "ret" reply of 4 MiB
// (a task that answers its request's text), Reply/1 the "ret" reply of a
// loaded file of 7 MiB of quotes (14 MiB once escaped: refused for its
// size). No dispatcher runs: the task service ends every task at once, so
// no task's own work is counted, only the server's.
//
// Run from an optimised build; a sanitized build's figures show where the
// time goes, not what the product spends.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "control/channels/remote/web/WebServer.h"
#include "control/filesystem/FileSystem.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/manage/ManageRequest.h"
#include "control/task/manage/SystemFileTasks.h"

namespace {

using rc::control::Task;
using Client = websocketpp::client<websocketpp::config::asio_client>;

// The processor time of this process's thread named `name`, in seconds.
double threadCpuSeconds(const std::string& name) {
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return 0.0;
    double seconds = 0.0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string thread;
        std::getline(comm, thread);
        if (thread != name) continue;
        // The kernel's per-thread CPU clock of that thread (what
        // pthread_getcpuclockid makes for a thread of this process).
        const pid_t tid = static_cast<pid_t>(std::atol(entry->d_name));
        const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
        timespec ts{};
        if (::clock_gettime(clock, &ts) == 0) seconds += static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
    }
    ::closedir(dir);
    return seconds;
}

// A task that answers with its request's content: a large "ret" reply.
class EchoTask : public rc::control::TaskHelp<99, 3> {
public:
    std::string getDescribe() override { return "echo"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<EchoTask>(*this); }
    void fromString(const std::string& text) override {
        Task::fromString(text);
        content = rc::control::ManageRequest(text).text("content");
    }
    std::string toString() override {
        return rc::control::withReplyKeys(Task::toString(), ",\"data\":" + jsonQuote(content));
    }
    std::string content;
};

// The file load, done as the request is read (no dispatcher runs it), so
// that the worker's figure is its reply's alone.
class LoadNowTask : public rc::control::LoadFileTask {
public:
    std::shared_ptr<Task> copy() override { return std::make_shared<LoadNowTask>(*this); }
    void fromString(const std::string& text) override {
        LoadFileTask::fromString(text);
        run(nullptr);
    }
};

// One websocket client on its own loop; replies are queued for the caller.
class Peer {
public:
    explicit Peer(std::uint16_t port) {
        client_.clear_access_channels(websocketpp::log::alevel::all);
        client_.clear_error_channels(websocketpp::log::elevel::all);
        client_.init_asio();
        client_.set_max_message_size(64u << 20);
        client_.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr message) {
            std::lock_guard<std::mutex> lock(mu_);
            replies_.push_back(message->get_payload());
            cv_.notify_all();
        });
        client_.set_open_handler([this](websocketpp::connection_hdl) {
            std::lock_guard<std::mutex> lock(mu_);
            open_ = true;
            cv_.notify_all();
        });
        websocketpp::lib::error_code ec;
        Client::connection_ptr con = client_.get_connection("ws://127.0.0.1:" + std::to_string(port) + "/", ec);
        if (ec) throw std::runtime_error(ec.message());
        hdl_ = con->get_handle();
        client_.connect(con);
        loop_ = std::thread([this] { client_.run(); });
        std::unique_lock<std::mutex> lock(mu_);
        if (!cv_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; }))
            throw std::runtime_error("no websocket handshake");
    }
    ~Peer() {
        websocketpp::lib::error_code ec;
        client_.close(hdl_, websocketpp::close::status::going_away, "", ec);
        client_.stop();
        loop_.join();
    }
    void send(const std::string& text) { client_.send(hdl_, text, websocketpp::frame::opcode::text); }
    std::string next() {
        std::unique_lock<std::mutex> lock(mu_);
        if (!cv_.wait_for(lock, std::chrono::seconds(60), [this] { return !replies_.empty(); }))
            throw std::runtime_error("no reply");
        std::string reply = std::move(replies_.front());
        replies_.pop_front();
        return reply;
    }

private:
    Client client_;
    websocketpp::connection_hdl hdl_;
    std::thread loop_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> replies_;
    bool open_ = false;
};

// The server, its client and the home they work in, for the whole run; the
// home goes at the end.
struct Setup {
    Setup() {
        char folder[] = "/tmp/brix-webbench-XXXXXX";
        if (::mkdtemp(folder) == nullptr) throw std::runtime_error("no temporary folder");
        home = folder;
        rc::control::FileSystem::getInstance()->setParentPath(home);
        rc::control::TaskBeanFactory::init();
        rc::control::TaskBeanFactory::registerTask<EchoTask>("echo");
        rc::control::TaskBeanFactory::registerTask<LoadNowTask>("loadNow");
        std::ofstream(home + "/quotes.txt", std::ios::binary) << std::string(7u << 20, '"');
        rc::control::WebServerOptions options;
        options.port = 0;
        server = std::make_unique<rc::control::WebServer>(options);
        server->run();
        if (!server->waitListening(10000)) throw std::runtime_error("the server does not listen");
        peer = std::make_unique<Peer>(server->port());
    }
    ~Setup() {
        peer.reset();
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;

    std::string home;
    std::unique_ptr<rc::control::WebServer> server;
    std::unique_ptr<Peer> peer;
    // The threads of port 0: the server was asked for any port.
    const std::string serverThread = "web_0";
    const std::string workerThread = "web_task_0";
};

Setup& setup() {
    static Setup s;
    return s;
}

std::string saveRequest(const std::string& path, const std::string& content) {
    std::string text = R"({"task":"saveFile","id":1,"req":{"path":")" + path + R"(","content":")";
    text += content;
    return text + "\"}}";
}

// A program text of `bytes` bytes as a JSON string's inside: lines with
// quotes, each ended by an escaped line feed.
std::string programText(std::size_t bytes) {
    const std::string line = R"(local s = \"x\" .. tostring(i) -- a line of the program\n)";
    std::string text;
    while (text.size() + line.size() <= bytes) text += line;
    return text;
}

void measure(benchmark::State& state, const std::string& request, bool waitsForReply) {
    Setup& s = setup();
    double serverSeconds = 0.0;
    double workerSeconds = 0.0;
    for (auto _ : state) {
        const double server0 = threadCpuSeconds(s.serverThread);
        const double worker0 = threadCpuSeconds(s.workerThread);
        s.peer->send(request);
        // A request without a reply is done once the one behind it, refused
        // at once ("Task parse error"), is answered.
        if (!waitsForReply) s.peer->send("[]");
        benchmark::DoNotOptimize(s.peer->next().size());
        const double server = threadCpuSeconds(s.serverThread) - server0;
        const double worker = threadCpuSeconds(s.workerThread) - worker0;
        serverSeconds += server;
        workerSeconds += worker;
        state.SetIterationTime(server + worker);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["server_us"] = serverSeconds / n * 1e6;
    state.counters["worker_us"] = workerSeconds / n * 1e6;
}

void Request(benchmark::State& state) {
    const std::string home = setup().home;
    switch (state.range(0)) {
        case 0:
            measure(state, R"({"task":"isFileExist","id":1,"req":{"path":")" + home + R"(/a.txt"}})", false);
            break;
        case 1: measure(state, saveRequest(home + "/one.txt", std::string(1u << 20, 'x')), false); break;
        default: measure(state, saveRequest(home + "/program.lua", programText(4u << 20)), false); break;
    }
}

void Reply(benchmark::State& state) {
    const std::string home = setup().home;
    if (state.range(0) == 0) {
        measure(state, R"({"task":"echo","id":1,"ret":true,"req":{"content":")" + std::string(4u << 20, 'y') + "\"}}",
                true);
    } else {
        measure(state, R"({"task":"loadNow","id":1,"ret":true,"req":{"path":")" + home + R"(/quotes.txt"}})", true);
    }
}

}  // namespace

BENCHMARK(Request)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Reply)->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
