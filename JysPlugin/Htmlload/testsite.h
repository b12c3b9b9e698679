// A web server on a loopback address for the Htmlload tests, answering
// pages, redirects and error statuses, and counting the requests it answers.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <unistd.h>

namespace qeltest {

// A loopback server of test pages, counting the requests it answers.
class CTestSite {
 public:
  // The routes are registered before the bind and the bind comes before the listening thread, so
  // no request meets a missing route or an unset port. The handlers hold `this`, so they use the
  // object for as long as the server runs.
  explicit CTestSite(const char* address = "127.0.0.1") {
    m_server.Get("/page", [this](const httplib::Request& q, httplib::Response& r) {
      m_agent = q.get_header_value("User-Agent");
      m_accept = q.get_header_value("Accept");
      r.set_content("<P>hello<BR>world</P>\n", "text/html");
    });
    m_server.Get("/tagged", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("name:<b>bold</b>\r\nbody:text<!-- hidden -->\r\n", "text/html");
    });
    // The length 9 is given because a plain C string would end at the zero byte, after "ab".
    m_server.Get("/nul", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(std::string("ab\0cd\nef\n", 9), "text/html");
    });
    m_server.Get("/missing", [](const httplib::Request&, httplib::Response& r) {
      r.status = 404;
      r.set_content("<P>not here</P>", "text/html");
    });
    m_server.Get("/private", [](const httplib::Request&, httplib::Response& r) {
      r.status = 401;
      r.set_content("no", "text/plain");
    });
    // The target is a function called for each request, since m_port is still 0 while the routes
    // are registered. It is captured by value because this helper's arguments are gone when a
    // request comes.
    auto redirect = [this](const std::string& name, std::function<std::string()> target) {
      m_server.Get(name, [target, name](const httplib::Request&, httplib::Response& r) {
        r.status = 302;
        // "/lower" tests a lower-case header name and blanks around the URL; "/noloc" answers 302
        // with no Location at all.
        if (name == "/lower")
          r.set_header("location", "  " + target() + " ");
        else if (name != "/noloc")
          r.set_header("Location", target());
        r.set_content("moved", "text/html");
      });
    };
    redirect("/r1", [this] { return Url("/page"); });
    // Two hops, /r2 to /r1 to /page: one more than the fetcher follows.
    redirect("/r2", [this] { return Url("/r1"); });
    redirect("/lower", [this] { return Url("/page"); });
    redirect("/noloc", [] { return std::string(); });
    redirect("/r404", [this] { return Url("/missing"); });
    redirect("/rftp", [] { return std::string("ftp://127.0.0.1/x"); });
    redirect("/rrel", [] { return std::string("/page"); });
    // The same server under another host name, so a client that wrongly followed it would show in
    // Requests().
    redirect("/rhost", [this] { return "http://localhost:" + std::to_string(m_port) + "/page"; });
    // Counted before the answer is sent, so a client that has its answer
    // sees the count.
    m_server.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      // Unhandled passes the request on to its route; paths without a route are counted too.
      ++m_requests;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    m_port = m_server.bind_to_any_port(address);
    // listen_after_bind() blocks until stop(), hence its own thread. Waiting for is_running()
    // keeps a short test from calling stop() before there is a running server to stop.
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) usleep(1000);
  }
  // The thread must be joined before the members go: it uses m_server, and destroying a joinable
  // std::thread ends the program.
  ~CTestSite() {
    m_server.stop();
    m_thread.join();
  }
  std::string Url(const std::string& path) const { return "http://" + m_host + ":" + std::to_string(m_port) + path; }
  int Port() const { return m_port; }
  int Requests() const { return m_requests; }

  std::string m_agent, m_accept;
  // Changes only the URLs made by Url(), not the address bound; a test that binds elsewhere sets
  // it itself.
  std::string m_host = "127.0.0.1";

 private:
  httplib::Server m_server;
  int m_port = 0;
  // Raised on the server's threads and read on the test's.
  std::atomic<int> m_requests{0};
  std::thread m_thread;
};

}  // namespace qeltest
