// A login (see dbconnect.h). The operations that may make a connection to a
// database server (Login, Close, Duplicate and the destructor) need the
// network layer's client connection and live in dbman/net/dbconnectremote.cpp.
#include "dbman/manager/dbconnect.h"

IMPLEMENT_DYNAMIC(CDBConnect, CObject)

CDBConnect::CDBConnect(int ownsConnection) : m_bOwnsSocket(ownsConnection), m_pSocket(nullptr) {}
