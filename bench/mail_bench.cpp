// Mailkit beside named peers on the same bytes in one run: base64 encode and
// decode beside OpenSSL's EVP base64, quoted-printable beside Python's
// binascii.b2a_qp/a2b_qp, and RETR of a 10 MB and a 40 MB message from the
// scripted POP3 peer (tools/mail/testdata/pop3peer.py) beside Python's
// poplib and beside a bare receive loop. Prints MB/s of each, the ratios
// (peer time / our time: above 1 means ours is faster) and RETR 40 MB / 10 MB.
// Usage: mail_bench [MiB for the coders, default 32] [passes, default 5]
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "bench/benchclock.h"
#include "tools/mail/mailclient.h"
#include "tools/mail/mailmessage.h"
#include "tools/mail/mimecoder.h"
#include "tools/mail/testdata/mailpeers.h"
#include "tools/misc/jysocket.h"

namespace {

void Row(const char* what, double mb, double ours, double peer, const char* peerName) {
  std::printf("%-22s ours %8.1f MB/s   %-18s %8.1f MB/s   ratio %.2f\n", what, mb / ours, peerName, mb / peer,
              peer / ours);
}

// Ends the process on failure, also from inside a timed lambda. std::exit does not unwind main, so
// its locals are not destroyed and the scratch folder stays on disk for inspection.
void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "mail_bench: %s\n", what);
    std::exit(1);
  }
}

std::string OpenSSLEncode(const std::string& in) {
  // EVP writes 64 characters and a newline for each full 48 bytes, hence 65. The 256 covers the
  // last partial line and the terminating NUL: 100 bytes get 2 * 65 + 256 = 386, of which 139 are
  // text.
  std::string out(in.size() / 48 * 65 + 256, '\0');
  EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
  EVP_EncodeInit(ctx);
  int n = 0, total = 0;
  // The lengths are int, so both the input and its encoding must stay below 2 GiB. At 65 bytes out
  // per 48 in, that limits the coder size to about 1512 MiB.
  EVP_EncodeUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                   reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  total = n;
  // Update holds back an incomplete 48-byte block. Final writes it right after Update's output,
  // and the resize below then cuts off the spare room.
  EVP_EncodeFinal(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &n);
  total += n;
  EVP_ENCODE_CTX_free(ctx);
  out.resize(total);
  return out;
}

std::string OpenSSLDecode(const std::string& in) {
  // Four characters give at most three bytes. Line ends in the input count towards the size too,
  // so they only add room.
  std::string out(in.size() / 4 * 3 + 256, '\0');
  EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
  EVP_DecodeInit(ctx);
  int n = 0, total = 0;
  // The decoder skips line ends, so it reads base64 broken at another width as well. Its status is
  // not looked at here: main compares the returned bytes with the input.
  EVP_DecodeUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                   reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  total = n;
  EVP_DecodeFinal(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &n);
  total += n;
  EVP_ENCODE_CTX_free(ctx);
  out.resize(total);
  return out;
}

// A file that cannot be opened gives an empty string. For a Python report this then shows up as a
// failed sscanf count in main.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the Python script or the POP3 peer opens it.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a Python snippet; its standard output.
std::string Python(const std::string& code, const std::string& folder) {
  // Both names are reused by each call, so a report has to be read before the next snippet runs,
  // as the return below does.
  const std::string script = folder + "/peer.py";
  const std::string out = folder + "/peer.out";
  WriteFile(script, code);
  Require(mailtest::RunPython({script}, out) == 0, "the Python peer failed");
  return ReadFile(out);
}

// A mail of about `bytes` bytes: a header, then base64-like lines of 76
// characters, some lines starting with '.' so the server stuffs them.
std::string MakeMail(size_t bytes, std::mt19937& random) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string mail = "From: a@example.org\r\nTo: b@example.org\r\nSubject: big\r\n\r\n";
  // Each turn adds 78 bytes, so the mail passes the asked size by at most 77. It always ends in a
  // line end, which the RETR check in main relies on.
  while (mail.size() < bytes) {
    std::string line(76, 'A');
    for (char& c : line) c = alphabet[random() % 64];
    if (random() % 50 == 0) line[0] = '.';
    mail += line + "\r\n";
  }
  return mail;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 5;
  char folderName[] = "/tmp/qelmailbenchXXXXXX";
  const std::string folder = mkdtemp(folderName);
  // The fixed seed gives the same bytes and mails in each run, so figures of separate runs can be
  // compared.
  std::mt19937 random(12345);
  std::printf("mail_bench: %zu MiB for the coders, best of %d passes\n", mib, passes);

  // ---- base64 beside OpenSSL ----
  std::string bytes(mib << 20, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  // Megabytes here are 10^6 bytes while the argument counts 2^20: 32 MiB is 33.55 MB.
  const double mb = bytes.size() / 1e6;
  CBase64Coder coder;
  std::string ours, theirs, back;
  // The results go to strings outside the lambdas, because the decoders need them as input and the
  // checks need the decoded bytes. The checks themselves stay outside the timing.
  double encOurs = Best(passes, [&] { ours = coder.Encode(bytes); });
  double encPeer = Best(passes, [&] { theirs = OpenSSLEncode(bytes); });
  double decOurs = Best(passes, [&] { back = coder.Decode(ours); });
  Require(back == bytes, "base64 round trip differs");
  double decPeer = Best(passes, [&] { back = OpenSSLDecode(theirs); });
  Require(back == bytes, "OpenSSL base64 round trip differs");
  // Each side was timed on its own encoding. This untimed decode also proves that our text is
  // readable by another implementation.
  Require(OpenSSLDecode(ours) == bytes, "OpenSSL does not read our base64");
  Row("base64 encode", mb, encOurs, encPeer, "OpenSSL EVP");
  Row("base64 decode", mb, decOurs, decPeer, "OpenSSL EVP");

  // ---- quoted-printable beside Python's binascii ----
  // GBK-like text: ASCII words with two-byte characters and line ends.
  std::string text;
  text.reserve(bytes.size());
  while (text.size() < bytes.size()) {
    // Half of the draws are words, four in ten a two-byte character, and one in ten an equals sign
    // before a line end. The high bytes and the equals sign must be escaped, and an unescaped
    // equals sign there would read as a soft line break.
    int kind = random() % 10;
    if (kind < 5) text += "word ";
    else if (kind < 9) { text += static_cast<char>(0xB0 + random() % 40); text += static_cast<char>(0xA1 + random() % 90); }
    else text += "=\r\n";
  }
  const double qmb = text.size() / 1e6;
  WriteFile(folder + "/qp.in", text);
  CQuotedPrintableCoder qp;
  std::string qpText, qpBack;
  double qEncOurs = Best(passes, [&] { qpText = qp.Encode(text); });
  double qDecOurs = Best(passes, [&] { qpBack = qp.Decode(qpText); });
  std::string expected;
  // The decoder is expected to return CR LF line ends: every CR is dropped and put back before
  // each LF. As the text above holds CR only in such pairs, the result equals the text.
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') expected += '\r';
    expected += c;
  }
  Require(qpBack == expected, "quoted-printable round trip differs");
  WriteFile(folder + "/qp.ours", qpText);
  // A failed assert gives Python an error status, which ends the benchmark. Whether Python reads
  // our text back is only reported, through the third number, and does not stop the run.
  std::string report = Python(
      "import binascii, time\n"
      "data = open('" + folder + "/qp.in', 'rb').read()\n"
      "ours = open('" + folder + "/qp.ours', 'rb').read()\n"
      "def best(f):\n"
      "    b = 1e30\n"
      "    for _ in range(" + std::to_string(passes) + "):\n"
      "        t = time.perf_counter(); r = f(); b = min(b, time.perf_counter() - t)\n"
      "    return b, r\n"
      "e, enc = best(lambda: binascii.b2a_qp(data))\n"
      "d, dec = best(lambda: binascii.a2b_qp(enc))\n"
      "assert dec == data\n"
      "same = binascii.a2b_qp(ours) == data.replace(b'\\r\\n', b'\\n').replace(b'\\n', b'\\r\\n')\n"
      "print(e, d, int(same))\n",
      folder);
  double qEncPeer = 0, qDecPeer = 0;
  int pythonReadsOurs = 0;
  Require(std::sscanf(report.c_str(), "%lf %lf %d", &qEncPeer, &qDecPeer, &pythonReadsOurs) == 3, "bad Python report");
  Row("quoted-printable enc", qmb, qEncOurs, qEncPeer, "Python binascii");
  Row("quoted-printable dec", qmb, qDecOurs, qDecPeer, "Python binascii");
  std::printf("%-22s %s\n", "", pythonReadsOurs ? "(Python's a2b_qp reads our text back to the input)"
                                                  : "(Python's a2b_qp reads our text differently)");

  // ---- RETR beside poplib ----
  const std::string box = folder + "/box";
  std::system(("mkdir -p '" + box + "'").c_str());
  const std::string mail10 = MakeMail(10u << 20, random), mail40 = MakeMail(40u << 20, random);
  // The file names are the message numbers that the RETR commands below ask for.
  WriteFile(box + "/1", mail10);
  WriteFile(box + "/2", mail40);
  mailtest::CPythonPeer peer({mailtest::TestData("pop3peer.py"), box, ""});
  Require(peer.Port() != 0, "the POP3 peer did not start");
  double retr[2] = {0, 0};
  CPOP3 client("127.0.0.1", peer.Port());
  Require(client.Connect() && client.Login("u", "p"), "POP3 login failed");
  for (int n = 1; n <= 2; ++n) {
    const std::string& mail = n == 1 ? mail10 : mail40;
    retr[n - 1] = Best(passes, [&] { Require(client.POP3CmdRetr(n), "RETR failed"); });
    // The mail ends in CR LF, which the reply body does not keep, so the last two characters are
    // left out of the comparison. Lines starting with a dot must have lost their stuffed dot to
    // match.
    Require(client.GetReplyBody() == mail.substr(0, mail.size() - 2), "RETR body differs");
  }
  // The same RETR read by a bare receive loop into a string that keeps its
  // room from one reply to the next, as our client's reply does: the peer's
  // and the loopback's own scaling.
  double raw[2] = {0, 0};
  {
    JYSocket socket;
    Require(socket.Create() && socket.Connect("127.0.0.1", peer.Port()), "raw connect failed");
    std::string buffer(1 << 20, '\0');
    std::string got;
    auto command = [&](const std::string& line, bool multi) {
      socket.SendAll(line.data(), static_cast<int>(line.size()));
      got.clear();
      const char* endMark = multi ? "\r\n.\r\n" : "\r\n";
      size_t endLength = multi ? 5 : 2;
      // Looking only at the end of what has arrived is enough, because the next command is not
      // sent before the reply is complete. Stuffing keeps a lone dot from appearing inside a mail.
      // The size test comes first, as the subtraction would wrap around on a short reply.
      while (got.size() < endLength || got.compare(got.size() - endLength, endLength, endMark) != 0) {
        int n = socket.Receive(buffer.data(), static_cast<int>(buffer.size()));
        Require(n > 0, "raw receive failed");
        got.append(buffer.data(), n);
      }
      return got.size();
    };
    // Nothing is sent for the greeting: the empty command only waits for the line the server sends
    // on its own.
    command("", false);  // the greeting
    command("USER u\r\n", false);
    command("PASS p\r\n", false);
    // The loop keeps the stuffed dots and parses nothing, so its time is the floor for receiving
    // these bytes. The client's session is still open meanwhile, so the peer serves two
    // connections.
    for (int n = 1; n <= 2; ++n) raw[n - 1] = Best(passes, [&] { command("RETR " + std::to_string(n) + "\r\n", true); });
    command("QUIT\r\n", false);
  }
  CMailMessage message;
  double parse40 = Best(1, [&] { client.RecvMail(2, &message, parse_full); });
  client.Disconnect();
  report = Python(
      "import poplib, time\n"
      "c = poplib.POP3('127.0.0.1', " + std::to_string(peer.Port()) + ")\n"
      "c.user('u'); c.pass_('p')\n"
      "out = []\n"
      "for n in (1, 2):\n"
      "    b = 1e30\n"
      "    for _ in range(" + std::to_string(passes) + "):\n"
      "        t = time.perf_counter(); r = c.retr(n); b = min(b, time.perf_counter() - t)\n"
      "    out.append(b)\n"
      "c.quit()\n"
      "print(out[0], out[1])\n",
      folder);
  double py[2] = {0, 0};
  Require(std::sscanf(report.c_str(), "%lf %lf", &py[0], &py[1]) == 2, "bad poplib report");
  Row("RETR 10 MB", mail10.size() / 1e6, retr[0], py[0], "Python poplib");
  Row("RETR 40 MB", mail40.size() / 1e6, retr[1], py[1], "Python poplib");
  // The large mail is four times the small one, so time linear in size gives about 4 and quadratic
  // time about 16. The bound of 5 is only printed; exceeding it does not fail the run.
  std::printf("%-22s ours %.2f (at most 5 asked), poplib %.2f, bare receive loop %.2f\n", "RETR 40 MB / 10 MB",
              retr[1] / retr[0], py[1] / py[0], raw[1] / raw[0]);
  // A value of 1.00 means that the client takes no longer than the bare loop; 1.50 means half as
  // much time again.
  std::printf("%-22s 10 MB %.2f, 40 MB %.2f (our RETR time / bare receive loop time)\n", "client overhead",
              retr[0] / raw[0], retr[1] / raw[1]);
  std::printf("%-22s %.3f s (RETR and ParseMailContent with parse_full)\n", "RecvMail 40 MB", parse40);
  std::system(("rm -rf '" + folder + "'").c_str());
  return 0;
}
