// Connection URIs (see gavuri.h).
#include "clients/gav/gavuri.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "clients/gav/gavregex.h"

namespace {

const char OPAQUE_FORM[] = "^([^:/?#]+):([^/#][^#]*)(#(.*))?$";
const char HIERARCHICAL_FORM[] = "^(([^:/?#]+)://([^/?#]*))?([^?#]*)(\\?([^#]*))?(#(.*))?$";
const char AUTHORITY_FORM[] = "^(([^:]*)(:(.*))?@)?([^@:]*)(:([0-9]*))?$";

struct CSchemePort {
  const char* scheme;
  int32_t port;
};
const CSchemePort DEFAULT_PORTS[] = {{"http", 80},   {"ftp", 21},   {"https", 443}, {"gopher", 70},
                                     {"wais", 210},  {"nntp", 119}, {"snews", 563}, {"prospero", 1525}};

// Holds one reference of a match for a scope.
struct CMatchRef {
  explicit CMatchRef(CRegexMatch* match) : m(match) {}
  ~CMatchRef() {
    if (m != nullptr) m->Release();
  }
  CRegexMatch* m;
};

}  // namespace

CUri::CUri()
    : m_port(0),
      m_form(0),
      m_pOpaque(new CRegex(OPAQUE_FORM, 0)),
      m_pHierarchical(new CRegex(HIERARCHICAL_FORM, 0)),
      m_pAuthority(new CRegex(AUTHORITY_FORM, 0)) {}

CUri::~CUri() {
  delete m_pOpaque;
  delete m_pHierarchical;
  delete m_pAuthority;
}

int32_t CUri::DefaultPortOf(const std::string& scheme) {
  for (const CSchemePort& p : DEFAULT_PORTS)
    if (strcasecmp(scheme.c_str(), p.scheme) == 0) return p.port;
  return 0;
}

bool CUri::Parse(const std::string& text) {
  {
    CMatchRef opaque(m_pOpaque->Match(text));
    if (opaque.m != nullptr) {
      m_form |= 1;
      m_scheme = opaque.m->Group(1);
      m_opaque = opaque.m->Group(2);
      m_fragment = opaque.m->Group(4);
      return true;
    }
  }
  std::string authority;
  {
    CMatchRef whole(m_pHierarchical->Match(text));
    if (whole.m == nullptr) return false;
    m_form |= 2;
    m_scheme = whole.m->Group(2);
    m_port = DefaultPortOf(m_scheme);
    authority = whole.m->Group(3);
    m_path = whole.m->Group(4);
    m_query = whole.m->Group(6);
    m_fragment = whole.m->Group(8);
  }
  CMatchRef parts(m_pAuthority->Match(authority));
  if (parts.m == nullptr) return false;
  m_user = parts.m->Group(2);
  m_password = parts.m->Group(4);
  m_host = parts.m->Group(5);
  const std::string digits = parts.m->Group(7);
  if (digits.empty()) {
    m_port = DefaultPortOf(m_scheme);
  } else {
    errno = 0;
    const long value = strtol(digits.c_str(), nullptr, 10);
    m_port = (errno == ERANGE || value > INT32_MAX) ? INT32_MAX : static_cast<int32_t>(value);
  }
  return true;
}
