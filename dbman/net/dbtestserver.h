// A small database server for tests of the client connection that need
// what the real server never does: a record notice before every reply, a
// drive map of the test's own, files at any path. Per connection a login of
// its own, confined as a server's are, and answers to the hello, login,
// resource, drive, folder, file-check and file-transfer requests through
// the process's user manager. Only tests include this.
#pragma once

#include <atomic>

#include "dbman/manager/dbconnect.h"
#include "dbman/net/dbbody.h"
#include "dbman/net/listensocketex.h"

namespace dbnettest {

class CTestDBConnection : public CClientSocketEx {
 public:
  explicit CTestDBConnection(CListenSocketEx* parent, const std::atomic<bool>* noticeFirst)
      : CClientSocketEx(parent, 4096), m_pNoticeFirst(noticeFirst) {
    m_login.SetConfined(1);
  }

  int CreateReceiveContent(const CPacketHead& head) override {
    m_pReceived = nullptr;
    switch (head.m_wOp) {
      case DBOP_LOGIN:
      case DBOP_RESOURCE: m_pReceived = new CLoginRequest; break;
      case DBOP_GETDRIVE: return CONTENT_NONE;
      case DBOP_GETDIR: m_pReceived = new CGetDir; break;
      case DBOP_CHECKFILE: m_pReceived = new CCheckFile; break;
      case DBOP_SENDFILE: m_pReceived = new CSendFile; break;
      case DBOP_GETFILE: m_pReceived = new CFileError; break;
      default: return CClientSocketEx::CreateReceiveContent(head);
    }
    return CONTENT_OWNED;
  }

  BOOL DealWithPacket(const CPacketHead& head, CObject* body) override {
    if (head.m_wOp == DBNET_OP_HELLO) return CClientSocketEx::DealWithPacket(head, body);
    // A record notice first, when asked: the client reads it and drops it.
    if (m_pNoticeFirst && m_pNoticeFirst->load()) {
      CGetRecord notice(7, 0, 0);
      if (!Send(DBOP_RECORDNOTICE, &notice)) return FALSE;
    }
    CUser* user = m_login.User();
    switch (head.m_wOp) {
      case DBOP_LOGIN: {
        auto* request = static_cast<CLoginRequest*>(body);
        CLoginReply reply;
        reply.LoginStep(request->m_strFirst, request->m_strSecond);
        if (reply.m_wCode == DBERROR_NULL) user->CopyFrom(&reply.m_user);
        return Send(DBOP_LOGIN_REPLY, &reply);
      }
      case DBOP_RESOURCE: {
        auto* request = static_cast<CLoginRequest*>(body);
        CResourceReply reply;
        reply.LoadStep(request->m_strFirst, request->m_strSecond, user->Group());
        return Send(DBOP_RESOURCE_REPLY, &reply);
      }
      case DBOP_GETDRIVE: {
        CGetDriveAck ack;
        ack.GetDriveInfo(m_strDriveMap.IsEmpty() ? nullptr : (const char*)m_strDriveMap);
        return Send(DBOP_GETDRIVE_REPLY, &ack);
      }
      case DBOP_GETDIR: {
        auto* request = static_cast<CGetDir*>(body);
        CGetDirAck ack;
        ack.GetDirContent(user, request->m_strPath, request->m_strFilter, request->m_strRights,
                          m_login.IsConfined());
        return Send(DBOP_GETDIR_REPLY, &ack);
      }
      case DBOP_CHECKFILE: {
        auto* request = static_cast<CCheckFile*>(body);
        CCheckFileAck ack;
        ack.GetResult(user, request->m_strPath, request->m_strName, request->m_strFilter, request->m_strRights,
                      m_login.IsConfined());
        return Send(DBOP_CHECKFILE_REPLY, &ack);
      }
      case DBOP_SENDFILE: {
        auto* received = static_cast<CSendFile*>(body);
        CFileError reply(received->m_wStatus, received->m_strName, 0);
        return Send(DBOP_SENDFILE_REPLY, &reply);
      }
      case DBOP_GETFILE: {
        auto* request = static_cast<CFileError*>(body);
        CSendFile answer("", request->m_strText, 0);
        return Send(DBOP_GETFILE_REPLY, &answer);
      }
      default: return TRUE;
    }
  }

  CDBConnect m_login;
  CString m_strDriveMap;  // the drive map's profile; empty: the library's

 private:
  BOOL Send(WORD op, CObject* body) {
    CPacketHead reply(op, 0);
    return SendPacket(reply, body, TRUE);
  }

  const std::atomic<bool>* m_pNoticeFirst;
};

class CTestDBListener : public CListenSocketEx {
 public:
  ~CTestDBListener() override { Terminate(); }  // before the overrides go

  // Every reply is preceded by a record notice while this is set.
  std::atomic<bool> m_bNoticeFirst{false};
  CString m_strDriveMap;  // set before connections are made

 protected:
  CClientSocketEx* CreateSocket() override {
    auto* connection = new CTestDBConnection(this, &m_bNoticeFirst);
    connection->m_strDriveMap = m_strDriveMap;
    return connection;
  }
};

}  // namespace dbnettest
