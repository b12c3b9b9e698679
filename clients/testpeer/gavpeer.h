// CGavPeer: a stand-in for the maker's file-transfer server, for tests and
// benches only. It listens on 127.0.0.1 (a free port) and answers checked
// request frames on each connection, keeping it open for the next request.
// Server paths ("c:/a/b", any drive letter) map into a sandbox folder;
// "..", "\\" names and anything that would leave the sandbox are refused.
//
// Transfers: files of at most 1 MiB go inline; larger files and trees get a
// data connection on a port of their own, whose first ID_LENGTH bytes are
// the transfer id, raw. Files move raw or gzip until the sender closes;
// trees move as the directory archive in 'B'/'E' chunks (gzip inside when
// asked). The peer checks "filesize" and "total_size" against what arrived
// and records every request, every accept and what each transfer delivered.
// The older mode serves the older build: no inline files, archive file
// records without their time block.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/net/checkedmsg.h"

class CGavPeer {
 public:
  enum MODE { MODE_CURRENT, MODE_OLDER };
  // What the peer does with the next control request it reads (in order;
  // with none queued it replies).
  enum ACTION {
    ACTION_REPLY,
    ACTION_STALL,     // no reply; the connection stays open
    ACTION_BAD_HEAD,  // a reply whose check head is wrong
    ACTION_CUT_REPLY, // half a reply frame, then the connection is closed
  };
  static const int ID_LENGTH = 16;
  static const int64_t INLINE_LIMIT = 1048576;

  // What one data connection delivered.
  struct CTransfer {
    std::string command;  // "downloadex2", "uploadex2", "downloaddir", "uploaddir"
    std::string path;     // the server path of the request
    bool compress = false;
    bool complete = false;  // every byte, checked against the announced sizes
    bool broken = false;    // reset, cut, malformed or of the wrong size
    uint64_t bytes = 0;     // plain bytes (file data only, for trees)
    std::string sha256;     // of a file's plain bytes (hex)
    std::map<std::string, std::string> files;  // trees: name below the root -> sha256
  };

  typedef std::function<void(const CCheckedMsg& request, CCheckedMsg& reply)> EDIT;

  CGavPeer(const std::string& sandbox, MODE mode = MODE_CURRENT);
  ~CGavPeer();  // Stop
  CGavPeer(const CGavPeer&) = delete;
  CGavPeer& operator=(const CGavPeer&) = delete;

  // Listens (port 0: a free one) and serves on threads of its own.
  bool Start(int port = 0);
  // Ends every connection and transfer and joins their threads.
  void Stop();
  int Port() const { return m_port; }
  const std::string& Sandbox() const { return m_sandbox; }
  // The sandbox path of a server path; empty when it is refused.
  std::string MapPath(const std::string& remote) const;

  // A login with this pair gets an id ("id-<n>"); others are refused.
  void AddUser(const std::string& uid, const std::string& password);

  // ---- hooks ----
  void QueueAction(ACTION action);
  // Runs on every reply to `command` after the peer built it.
  void EditReplies(const std::string& command, EDIT edit);
  // The next `count` data connections end after `bytes` bytes on the wire:
  // a download closes, an upload is reset.
  void CutData(int count, uint64_t bytes);
  // The next `count` data connections are accepted and then left silent.
  void StallData(int count);
  // The next listing breaks off (connection closed) after `entries` entries.
  void BreakListing(long entries);
  // The next tree download sends these archive bytes instead of the tree.
  void SetArchive(const std::string& archive);
  // Whether control requests are kept (a bench turns it off).
  void SetRecording(bool on) { m_recording = on; }
  // Whether single files are hashed as they pass (a bench turns it off).
  void SetChecksums(bool on) { m_checksums = on; }

  // ---- records ----
  std::vector<CCheckedMsg> Requests();
  std::vector<CTransfer> Transfers();
  void ClearRecords();
  int Accepts() const { return m_accepts.load(); }
  int DataAccepts() const { return m_dataAccepts.load(); }
  int Logins() const { return m_logins.load(); }
  // Waits (up to `milliseconds`) until `count` transfers are recorded.
  bool WaitTransfers(size_t count, int milliseconds);

  static std::string Sha256(const std::string& bytes);
  static std::string Sha256File(const std::string& path);
  // asctime's text of a time, as the "filetime" keys carry it.
  static std::string FileTime(int64_t t);

 private:
  struct CGrant;
  struct CConnection;

  void AcceptLoop();
  void Serve(std::shared_ptr<CConnection> connection);
  bool Answer(int fd, const CCheckedMsg& request);
  void Handle(const CCheckedMsg& request, CCheckedMsg& reply, std::vector<CCheckedMsg>& more, bool& breakAfter);
  void List(const CCheckedMsg& request, CCheckedMsg& reply, std::vector<CCheckedMsg>& more, bool& breakAfter);
  void Grant(std::shared_ptr<CGrant> grant, CCheckedMsg& reply);
  void RunGrant(std::shared_ptr<CGrant> grant, int listener, std::shared_ptr<CConnection> worker);
  void SendFile(CGrant& grant, int fd, CTransfer& record);
  void ReceiveFile(CGrant& grant, int fd, CTransfer& record);
  void SendTree(CGrant& grant, int fd, CTransfer& record);
  void ReceiveTree(CGrant& grant, int fd, CTransfer& record);
  ACTION NextAction();

  // Socket helpers that give up when the peer stops or 30 s pass idle.
  bool WaitReady(int fd, short events);
  long RecvSome(int fd, void* buffer, size_t size);  // 0 at the end, -1 failed
  bool RecvAll(int fd, void* buffer, size_t size);
  bool SendAll(int fd, const void* data, size_t size);
  bool ReadFrame(int fd, std::string& frame);
  // Silent until the far side closes or resets the connection.
  void WaitForClose(int fd);

  std::string m_sandbox;
  MODE m_mode;
  int m_listener = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_acceptThread;

  std::mutex m_lock;  // everything below
  std::map<std::string, std::string> m_users;
  std::deque<ACTION> m_actions;
  std::map<std::string, EDIT> m_edits;
  int m_cutCount = 0;
  uint64_t m_cutBytes = 0;
  int m_stallCount = 0;
  long m_breakListing = -1;
  bool m_haveArchive = false;
  std::string m_archive;
  std::vector<CCheckedMsg> m_requests;
  std::vector<CTransfer> m_transfers;
  std::vector<std::shared_ptr<CConnection>> m_connections;
  std::vector<std::shared_ptr<CConnection>> m_workers;
  uint64_t m_nextId = 0;
  std::atomic<bool> m_recording{true};
  std::atomic<bool> m_checksums{true};
  std::atomic<int> m_accepts{0};
  std::atomic<int> m_dataAccepts{0};
  std::atomic<int> m_logins{0};
};
