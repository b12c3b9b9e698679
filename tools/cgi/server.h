// Server: path mapping through the host and the three text encoders of one
// extension call.
#pragma once

#include <string>

class Server {
 public:
  explicit Server(void* ecb) : m_pECB(ecb) {}
  virtual ~Server() = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The physical path the host maps the URL path to (HSE_REQ_MAP_URL_TO_PATH
  // over a 260-byte buffer). When the host leaves the buffer untouched the
  // input comes back; an input longer than 259 bytes gives empty text.
  std::string MapPath(const std::string& path) const;

  static std::string HTMLEncode(const std::string& text);
  static std::string URLEncode(const std::string& text);
  static std::string URLDecode(const std::string& text);

 private:
  void* m_pECB;
};
