// The stand-in of the message-server client: no server is reachable.
#include "clients/ply/plyclient.h"

// Nothing here allocates a state, so m_pState stays null for the whole life of the object and the
// defaulted destructor has nothing to release. A build that allocates one here must also free it
// in its destructor.
CPLYClient::CPLYClient(const std::string& address, uint16_t port)
    : m_address(address), m_port(port), m_pState(nullptr) {}

CPLYClient::~CPLYClient() = default;

bool CPLYClient::Connect() { return false; }
bool CPLYClient::Disconnect() { return false; }
bool CPLYClient::Chdir(const std::string&) { return false; }
std::string CPLYClient::GetCwd() { return std::string(); }
// Null means there is no listing at all, so a caller has to test the pointer before reading
// entries from it.
CPLYFileFind* CPLYClient::List(const std::string&) { return nullptr; }
bool CPLYClient::Mkdir(const std::string&) { return false; }
bool CPLYClient::Rmdir(const std::string&) { return false; }
bool CPLYClient::Unlink(const std::string&) { return false; }
bool CPLYClient::Rename(const std::string&, const std::string&) { return false; }
bool CPLYClient::Copy(const std::string&, const std::string&) { return false; }
std::string CPLYClient::Download(const std::string&) { return std::string(); }
bool CPLYClient::Upload(const std::string&, const std::string&) { return false; }
// With 0 items a loop over the news ends before its first ParseNews, which would give null.
int32_t CPLYClient::CountNews() { return 0; }
CNewsContent* CPLYClient::ParseNews(int32_t, int32_t, int32_t) { return nullptr; }
bool CPLYClient::InsertNews(const CNewsMessage&, int32_t) { return false; }
bool CPLYClient::DeleteNews(int32_t) { return false; }
bool CPLYClient::ModifyNews(const CNewsMessage&, int32_t) { return false; }
bool CPLYClient::PackNews() { return false; }
bool CPLYClient::IndexNews(const std::string&) { return false; }
