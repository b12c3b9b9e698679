// A stand-in for the metadata search server, for the client's tests only. It
// listens on 127.0.0.1 (a free port), serves one connection at a time, reads
// one checked request frame at a time and answers it with the next queued
// step: a reply frame (after optional raw page bytes), a reply whose check
// head is wrong, the first bytes of page and reply followed by a close, or a
// close instead of a reply. With no step queued it closes the connection.
// Every request it read is recorded.
#pragma once

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/net/checkedmsg.h"
#include "clients/net/netsocket.h"
#include "platform/winsock.h"

class CFakeRSServer {
 public:
  struct CStep {
    enum MODE { REPLY, BAD_HEAD, CUT, CLOSE };
    MODE mode = REPLY;
    std::string page;  // raw bytes sent before the reply frame
    CCheckedMsg reply;
    size_t cutAt = 0;  // CUT: bytes of page + frame sent before the close
  };

  CFakeRSServer() = default;
  ~CFakeRSServer() { Stop(); }

  bool Start() {
    if (m_listener.CreateStream() != 0) return false;
    int on = 1;
    winsock::setsockopt(m_listener.m_hSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (m_listener.Bind(0, "127.0.0.1") != 0 || winsock::listen(m_listener.m_hSocket, 8) != 0) return false;
    const char* address = nullptr;
    if (m_listener.GetSockName(address, m_port) != 0) return false;
    m_listener.m_nPollInterval = 20;
    m_thread = std::thread(&CFakeRSServer::Run, this);
    return true;
  }

  void Stop() {
    __atomic_store_n(&m_stop, 1, __ATOMIC_RELAXED);
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_connection != INVALID_SOCKET) winsock::shutdown(m_connection, SD_BOTH);
    }
    if (m_thread.joinable()) m_thread.join();
    m_listener.Close();
  }

  int Port() const { return m_port; }

  void Queue(const CStep& step) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_steps.push_back(step);
  }
  void Reply(const CCheckedMsg& reply, const std::string& page = std::string()) {
    CStep step;
    step.reply = reply;
    step.page = page;
    Queue(step);
  }
  void Fault(CStep::MODE mode, const CCheckedMsg& reply = CCheckedMsg(), size_t cutAt = 0,
             const std::string& page = std::string()) {
    CStep step;
    step.mode = mode;
    step.reply = reply;
    step.cutAt = cutAt;
    step.page = page;
    Queue(step);
  }

  std::vector<CCheckedMsg> Requests() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
  }
  void ClearRequests() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.clear();
  }
  int Accepts() const { return m_accepts.load(); }

 private:
  void Run() {
    while (__atomic_load_n(&m_stop, __ATOMIC_RELAXED) == 0) {
      SOCKET s = INVALID_SOCKET;
      int budget = -1;
      if (m_listener.AcceptTimed(s, nullptr, nullptr, &m_stop, &budget) != 0) continue;
      m_accepts.fetch_add(1);
      CNetSocket connection;
      connection.m_hSocket = s;
      {
        // Stop sets the flag before it takes the lock to shut the connection.
        std::lock_guard<std::mutex> guard(m_lock);
        if (__atomic_load_n(&m_stop, __ATOMIC_RELAXED) != 0) return;
        m_connection = s;
      }
      Serve(connection);
      std::lock_guard<std::mutex> guard(m_lock);
      m_connection = INVALID_SOCKET;
      connection.Close();
    }
  }

  static bool ReadFrame(CNetSocket& socket, std::string& frame) {
    BYTE head[16];
    if (socket.ReceiveAll(head, 16, 0) < 0 || !CCheckedMsg::CheckHead(head)) return false;
    uint32_t payload = ((uint32_t)head[8] << 24) | ((uint32_t)head[9] << 16) | ((uint32_t)head[10] << 8) | head[11];
    if (payload > (1u << 26)) return false;
    frame.assign(reinterpret_cast<const char*>(head), 16);
    frame.resize(16 + (size_t)payload);
    return payload == 0 || socket.ReceiveAll(&frame[16], (int)payload, 0) >= 0;
  }

  void Serve(CNetSocket& socket) {
    for (;;) {
      std::string frame;
      if (!ReadFrame(socket, frame)) return;
      CCheckedMsg request;
      if (request.Unpack(frame) < 0) return;
      CStep step;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        m_requests.push_back(request);
        if (m_steps.empty()) return;
        step = m_steps.front();
        m_steps.pop_front();
      }
      if (step.mode == CStep::CLOSE) return;
      std::string bytes = step.page;
      step.reply.Pack(bytes);
      if (step.mode == CStep::BAD_HEAD) bytes[step.page.size() + 4] ^= 0x01;
      if (step.mode == CStep::CUT) bytes.resize(step.cutAt < bytes.size() ? step.cutAt : bytes.size());
      if (!bytes.empty() && socket.SendAll(bytes.data(), (int)bytes.size(), 0) < 0) return;
      if (step.mode == CStep::CUT) return;
    }
  }

  CNetSocket m_listener;
  int m_port = 0;
  int m_stop = 0;
  std::thread m_thread;
  std::mutex m_lock;
  SOCKET m_connection = INVALID_SOCKET;
  std::deque<CStep> m_steps;
  std::vector<CCheckedMsg> m_requests;
  std::atomic<int> m_accepts{0};
};
