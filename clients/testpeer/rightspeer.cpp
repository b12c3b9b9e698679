// The test stand-in of the rights server.
#include "clients/testpeer/rightspeer.h"

#include <cstring>

#include "platform/thread.h"
#include "platform/winsock.h"

// Runs a loopback server that answers framed requests, or withholds, corrupts or breaks off a
// reply as told. One thread accepts connections and gives each its own serving thread, which loops
// over reading a frame, recording it, finding the handler and applying the next queued action. The
// connection list, raw records and action queue share m_lock, while the handlers have a
// reader/writer lock. Whoever ends a connection from this side sets its close mode first, and the
// serving thread reads that mode last to choose an orderly close or a reset. A second listener
// fills its own accept queue so that later connects hang.
void SetResetOnClose(CNetSocket& socket) {
  // Lingering switched on with a zero timeout makes the close drop unsent data and send an RST
  // instead of a FIN.
  linger l = {1, 0};
  winsock::setsockopt(socket.m_hSocket, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
}

CRightsPeer::CRightsPeer() = default;

CRightsPeer::~CRightsPeer() { Stop(); }

bool CRightsPeer::Start() {
  if (m_listener.CreateStream() != 0) return false;
  int on = 1;
  winsock::setsockopt(m_listener.m_hSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (m_listener.Bind(0, "127.0.0.1") != 0 || winsock::listen(m_listener.m_hSocket, 1024) != 0) return false;
  const char* address = nullptr;
  if (m_listener.GetSockName(address, m_port) != 0) return false;
  m_listener.m_nPollInterval = 20;
  __atomic_store_n(&m_stop, 0, __ATOMIC_RELAXED);
  m_acceptThread = std::thread(&CRightsPeer::AcceptLoop, this);
  return true;
}

// The accept thread is joined first, so no connection can be added after the list is swapped out.
// The serving threads are joined without m_lock, because they take it to record a request and
// would otherwise deadlock. All sockets are shut down before the first join, so the threads wind
// down together.
void CRightsPeer::Stop() {
  __atomic_store_n(&m_stop, 1, __ATOMIC_RELAXED);
  if (m_acceptThread.joinable()) m_acceptThread.join();
  std::vector<std::shared_ptr<CConnection>> connections;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    connections.swap(m_connections);
  }
  for (auto& c : connections) {
    c->m_closeMode = 1;
    ShutDown(c.get(), SD_BOTH);
  }
  for (auto& c : connections)
    if (c->m_thread.joinable()) c->m_thread.join();
  m_listener.Close();
}

// m_done is tested under the lock that Serve holds while closing, so a handle that is already
// closed, and perhaps reused by the system, is not shut down.
void CRightsPeer::ShutDown(CConnection* c, int how) {
  std::lock_guard<std::mutex> guard(c->m_closeLock);
  if (!c->m_done) winsock::shutdown(c->m_socket.m_hSocket, how);
}

void CRightsPeer::SetHandler(const std::string& command, const std::string& object, HANDLER handler) {
  std::unique_lock<std::shared_mutex> guard(m_handlerLock);
  m_handlers[{command, object}] = std::move(handler);
}

void CRightsPeer::QueueAction(ACTION action) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_actions.push_back(action);
  m_anyAction = true;
}

// The queue belongs to the whole peer, so an action goes to whichever connection reads a request
// next. The second emptiness test is needed because another serving thread may take the last
// action between the unlocked check and the lock.
CRightsPeer::ACTION CRightsPeer::NextAction() {
  if (!m_anyAction) return ACTION_REPLY;
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_actions.empty()) return ACTION_REPLY;
  ACTION a = m_actions.front();
  m_actions.pop_front();
  m_anyAction = !m_actions.empty();
  return a;
}

void CRightsPeer::CloseIdle(bool reset) {
  std::vector<std::shared_ptr<CConnection>> idle;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& c : m_connections)
      if (!c->m_done && c->m_waiting) idle.push_back(c);
  }
  for (auto& c : idle) {
    c->m_closeMode = reset ? 2 : 1;
    // Shutting down only the receiving side sends nothing to the client, which leaves Serve free
    // to end with either a FIN or an RST.
    ShutDown(c.get(), SD_RECEIVE);  // wakes its read
  }
  for (auto& c : idle)
    while (!c->m_done) Sleep(1);
}

int CRightsPeer::WaitAccepts(int count) {
  for (int i = 0; i < 2000 && m_accepts.load() < count; ++i) Sleep(1);
  Sleep(5);  // and a moment for one too many to show
  return m_accepts.load();
}

std::vector<std::string> CRightsPeer::RawRequests() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_raw;
}

std::vector<CCheckedMsg> CRightsPeer::Requests() {
  std::vector<CCheckedMsg> parsed;
  for (const std::string& frame : RawRequests()) {
    parsed.emplace_back();
    parsed.back().Unpack(frame);
  }
  return parsed;
}

void CRightsPeer::ClearRecords() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_raw.clear();
}

int CRightsPeer::OpenConnections() {
  std::lock_guard<std::mutex> guard(m_lock);
  int open = 0;
  for (auto& c : m_connections) open += c->m_done ? 0 : 1;
  return open;
}

void CRightsPeer::AcceptLoop() {
  for (;;) {
    SOCKET s = INVALID_SOCKET;
    int budget = -1;
    if (m_listener.AcceptTimed(s, nullptr, nullptr, &m_stop, &budget) != 0) {
      if (__atomic_load_n(&m_stop, __ATOMIC_RELAXED)) return;
      continue;
    }
    auto connection = std::make_shared<CConnection>();
    connection->m_socket.m_hSocket = s;
    connection->m_socket.m_nFamily = AF_INET;
    connection->m_socket.m_nType = SOCK_STREAM;
    CConnection* c = connection.get();
    // A connection that has sent nothing is idle from the start, so a
    // CloseIdle right after the accept count shows it closes this one too,
    // whether or not its thread has begun to read.
    c->m_waiting = true;
    std::lock_guard<std::mutex> guard(m_lock);
    // Connections that have ended are joined and forgotten here, so a long
    // run of short connections holds no threads.
    for (auto it = m_connections.begin(); it != m_connections.end();) {
      if ((*it)->m_done) {
        (*it)->m_thread.join();
        it = m_connections.erase(it);
      } else {
        ++it;
      }
    }
    m_connections.push_back(std::move(connection));
    c->m_thread = std::thread(&CRightsPeer::Serve, this, c);
    // Counted only once the connection is listed and its thread started, so a caller that sees the
    // new count through WaitAccepts will also find the connection in the list.
    m_accepts.fetch_add(1);
  }
}

bool CRightsPeer::ReadFrame(CNetSocket& socket, std::string& frame) {
  BYTE head[16];
  if (socket.ReceiveAll(head, 16, 0) < 0) return false;
  // Bytes 8 to 11 hold the payload length, high byte first: 00 00 01 02 gives 258, so the whole
  // frame is 274 bytes. Lengths above 64 MiB are refused before the buffer is resized.
  uint32_t payload = ((uint32_t)head[8] << 24) | ((uint32_t)head[9] << 16) | ((uint32_t)head[10] << 8) | head[11];
  if (!CCheckedMsg::CheckHead(head) || payload > (1u << 26)) return false;
  frame.assign(reinterpret_cast<const char*>(head), 16);
  frame.resize(16 + (size_t)payload);
  return payload == 0 || socket.ReceiveAll(frame.data() + 16, (int)payload, 0) >= 0;
}

void CRightsPeer::Serve(CConnection* c) {
  CNetSocket& socket = c->m_socket;
  for (;;) {
    std::string frame;
    c->m_waiting = true;
    bool got = ReadFrame(socket, frame);
    c->m_waiting = false;
    if (!got) {
      if (c->m_closeMode == 0) m_closedByClient.fetch_add(1);
      break;
    }
    CCheckedMsg request;
    request.Unpack(frame);
    if (m_recording) {
      std::lock_guard<std::mutex> guard(m_lock);
      m_raw.push_back(frame);
    }
    // The handler is copied out and run after the lock is released, so it may take its time or
    // even call SetHandler itself.
    HANDLER handler;
    {
      std::shared_lock<std::shared_mutex> guard(m_handlerLock);
      auto it = m_handlers.find({request.GetValue("command"), request.GetValue("object")});
      if (it != m_handlers.end()) handler = it->second;
    }
    ACTION action = NextAction();
    if (action == ACTION_WITHHOLD) continue;
    if (action == ACTION_CLOSE) {
      c->m_closeMode = 1;
      break;
    }
    if (action == ACTION_RESET) {
      c->m_closeMode = 2;
      break;
    }
    CCheckedMsg reply;
    if (handler) {
      handler(request, reply);
    } else {
      reply.SetValue("error", "unknown call");
    }
    std::string bytes;
    reply.Pack(bytes);
    if (action == ACTION_BAD_HEAD) bytes[4] = (char)(bytes[4] ^ 0x01);
    if (socket.SendAll(bytes.data(), (int)bytes.size(), 0) < 0) break;
  }
  // The reset option must be set before the close to have effect. m_done comes last because
  // AcceptLoop joins and erases a connection, and CloseIdle stops waiting, as soon as it is true.
  std::lock_guard<std::mutex> guard(c->m_closeLock);
  if (c->m_closeMode == 2) SetResetOnClose(socket);
  socket.Close();
  c->m_done = true;
}

CStalledListener::CStalledListener() {
  if (m_listener.CreateStream() != 0 || m_listener.Bind(0, "127.0.0.1") != 0 ||
      winsock::listen(m_listener.m_hSocket, 0) != 0)
    return;
  const char* address = nullptr;
  m_listener.GetSockName(address, m_port);
  // Connect until one does not complete: the queue is then full.
  for (int i = 0; i < 16; ++i) {
    auto filler = std::make_unique<CNetSocket>();
    filler->CreateStream();
    int budget = 100;
    bool done = filler->ConnectTimed("127.0.0.1", m_port, nullptr, &budget) == 0;
    // The fillers are kept as members, the unfinished one included, since destroying them here
    // could give up the places they hold in the queue.
    m_fillers.push_back(std::move(filler));
    if (!done) break;
  }
}
