/*
 * Runs download_file against HTTPS fixture servers and compares the bytes left on disk and the
 * events reported with what was served. A test first registers an answer for a path, then
 * downloads it into a file of a temporary folder; the events write into a Seen record that the
 * checks read afterwards. Failures are told apart by a fragment of the exception's text, and the
 * file is read again to see how far the download got. Tests that loop over cases clear the record
 * and set up the destination before each download, since both are shared by the whole test. The
 * parsing of whole numbers is checked at the end without a server.
 */
#include "net/http_session.h"
#include "net/trust_store.h"
#include "service/download.h"
#include "support/fixture_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::FixtureServer;
using test::read_file;
using test::TempDir;
using test::write_file;

// Bytes that differ from piece to piece, so a lost or doubled piece shows in the file.
std::string body_of(size_t size) {
  std::string s(size, '\0');
  // Values run from 0 to 250: byte 0 is 0, byte 1 is 131, byte 2 is 262 % 251 = 11. The pattern
  // repeats after 251 bytes, and i / 65536 shifts it by one more for each 64 KiB, so byte 65536 is
  // 13 where byte 0 is 0. A piece written in its neighbour's place therefore does not match.
  for (size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>((i * 131 + i / 65536) % 251);
  return s;
}

// Serves `body` in slices of `slice` bytes, as one answer with a "content-length".
void serve_sliced(FixtureServer& server, const std::string& path, std::string body, size_t slice) {
  // The body is captured by copy in both lambdas: the handler runs after this function has
  // returned, and the content provider runs after the handler has returned, while the answer is
  // being sent.
  server.on(path, [body, slice](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(body.size(), "application/octet-stream",
                             [body, slice](size_t offset, size_t, httplib::DataSink& sink) {
                               // httplib calls again with the offset of the next unsent byte until
                               // the announced length is out. A body of 300000 in slices of 200000
                               // is written as 200000 and then 100000; the minimum keeps the last
                               // slice inside the body.
                               const size_t n = std::min(slice, body.size() - offset);
                               return sink.write(body.data() + offset, n);
                             });
  });
}

// Serves `body` chunked, without a "content-length".
void serve_chunked(FixtureServer& server, const std::string& path, std::string body) {
  server.on(path, [body](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
          // Without a length, the provider is called until it reports the end itself. Leaving out
          // done() would keep the answer open.
          if (offset >= body.size()) {
            sink.done();
            return true;
          }
          // 100000 bytes go out as three chunks of 30000 and one of 10000; the fifth call finds
          // the offset at the end.
          const size_t n = std::min<size_t>(30000, body.size() - offset);
          return sink.write(body.data() + offset, n);
        });
  });
}

// What the events of one download reported.
struct Seen {
  std::vector<long long> sizes;  // one per headers event
  // events() adds to this and to `received` in the same call, so equal indexes belong to the same
  // piece.
  std::vector<size_t> pieces;
  std::vector<long long> received;
  std::string file_at_headers;  // the destination's bytes when the headers event ran
};

class Download : public ::testing::Test {
 protected:
  // Names the test CA as an extra CA file, which is what lets the fixture's HTTPS server pass
  // verification. The limits on size and total time keep their defaults unless a test sets them.
  DownloadOptions options(milliseconds stall = milliseconds(5000)) const {
    DownloadOptions o;
    o.connect_timeout = milliseconds(5000);
    o.stall_timeout = stall;
    o.extra_ca_file = test::test_ca().ca_file.string();
    return o;
  }
  // The lambdas hold `this`, so the events must not outlive the fixture. The headers event reads
  // the destination at that very moment, which later tells whether the file had already been
  // emptied.
  DownloadEvents events() {
    DownloadEvents e;
    e.headers = [this](long long size) {
      seen.sizes.push_back(size);
      seen.file_at_headers = test::read_file_or_empty(dest);
    };
    e.piece = [this](size_t n, long long received) {
      seen.pieces.push_back(n);
      seen.received.push_back(received);
    };
    return e;
  }
  // Exceptions pass through to the test. `seen` is not cleared here, so the events of several
  // calls add up unless the test resets it.
  void get(const std::string& url, milliseconds stall = milliseconds(5000)) {
    download_file(url, dest, options(stall), events());
  }

  // `dest` is built from `dir`, so the folder has to stay declared before it.
  TempDir dir;
  fs::path dest = dir.path() / "Quorvane.exe.new";
  Seen seen;
  FixtureServer https{FixtureServer::Scheme::https};
  FixtureServer http;
};

TEST_F(Download, StreamsTheBodyInPiecesOfAtMost64KiBAfterTheHeaders) {
  const std::string body = body_of(300000);
  // The server writes far more than 64 KiB at a time.
  serve_sliced(https, "/big", body, 200000);
  // The old contents matter: with an empty file, the bytes seen at the headers event would be the
  // same whether the file was emptied before or after it.
  write_file(dest, "left from an earlier attempt");
  get(https.url() + "/big");

  EXPECT_EQ(seen.sizes, std::vector<long long>{300000});
  // The file is emptied only after the headers event has returned.
  EXPECT_EQ(seen.file_at_headers, "left from an earlier attempt");
  EXPECT_EQ(read_file(dest), body);
  ASSERT_FALSE(seen.pieces.empty());
  long long total = 0;
  // Adds the piece sizes up again and compares at each step, so `received` must already include
  // the piece being reported. At 64 KiB at most, 300000 bytes take five pieces or more.
  for (size_t i = 0; i < seen.pieces.size(); ++i) {
    EXPECT_GT(seen.pieces[i], 0u);
    EXPECT_LE(seen.pieces[i], MAX_DOWNLOAD_PIECE);
    total += static_cast<long long>(seen.pieces[i]);
    EXPECT_EQ(seen.received[i], total) << "piece " << i;
  }
  EXPECT_EQ(total, 300000);
}

TEST_F(Download, WithoutContentLengthTheSizeIsZeroAndTheBodyComplete) {
  const std::string body = body_of(100000);
  serve_chunked(https, "/chunked", body);
  get(https.url() + "/chunked");
  EXPECT_EQ(seen.sizes, std::vector<long long>{0});
  EXPECT_EQ(read_file(dest), body);
}

TEST_F(Download, HttpsRedirectsAreFollowedAndOnlyTheFinalAnswerIsWritten) {
  // The redirect carries a body of its own, so writing it would show in the file, and a headers
  // event for it would add a second size next to the 11 of "the program".
  https.on("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/file");
    res.set_content("the redirect's own body", "text/plain");
  });
  https.serve("/file", "the program", 200, "application/octet-stream");
  get(https.url() + "/moved");
  EXPECT_EQ(seen.sizes, std::vector<long long>{11});
  EXPECT_EQ(read_file(dest), "the program");
}

TEST_F(Download, RefusedBeforeAnythingIsWritten) {
  // The plain server does have the file, so both plain HTTP cases would succeed if the scheme were
  // not refused.
  http.serve("/file", "plain program", 200, "application/octet-stream");
  https.on("/down", [this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(http.url() + "/file");
  });
  https.serve("/gone", "no such file", 404, "text/plain");
  https.serve("/broken", "server trouble", 503, "text/plain");
  https.on("/bad-length", [](const httplib::Request&, httplib::Response& res) {
    // A chunked provider adds no length of its own, so this header goes out as written. The text
    // starts with digits, which a parser that stops at the first letter would read as 12.
    res.set_header("Content-Length", "12abc");
    res.set_chunked_content_provider("application/octet-stream",
                                     [](size_t, httplib::DataSink& sink) {
                                       sink.write("data", 4);
                                       sink.done();
                                       return true;
                                     });
  });
  // This server answers properly too; its certificate comes from a CA that the options do not
  // name, and that alone must stop the download.
  FixtureServer untrusted(FixtureServer::Scheme::https, &test::untrusted_ca());
  untrusted.serve("/file", "program", 200, "application/octet-stream");

  struct Case {
    std::string name;
    std::string url;
    std::string fragment;  // in the error's description
  };
  // The fragments show that each case fails for its own reason. The texts on the unsupported
  // protocol and on the certificate problem are libcurl's wording, so a libcurl that words them
  // differently would fail these cases.
  const std::vector<Case> cases = {
      {"plain http", http.url() + "/file", "not HTTPS"},
      {"https to http redirect", https.url() + "/down", "Protocol \"http\" not supported"},
      {"404", https.url() + "/gone", "404 Client Error"},
      {"503", https.url() + "/broken", "503 Server Error"},
      {"content-length not a number", https.url() + "/bad-length",
       "content-length is not a whole number: '12abc'"},
      {"certificate of an unknown CA", untrusted.url() + "/file", "SSL certificate problem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case; finding "stale" afterwards shows that the destination was not
    // opened for writing.
    write_file(dest, "stale");
    seen = {};
    try {
      get(c.url);
      // Reached when nothing was thrown. It records the failure without leaving the loop, so the
      // remaining cases still run.
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    }
    EXPECT_TRUE(seen.sizes.empty());
    EXPECT_TRUE(seen.pieces.empty());
    EXPECT_EQ(read_file(dest), "stale");
  }
  // This is the server's own list of requests, not the fixture's record of events. It proves that
  // the redirect was refused before connecting, not merely after an answer.
  EXPECT_TRUE(http.seen().empty()) << "a request reached the plain HTTP server";
}

TEST_F(Download, AStallAfterTheHeadersFailsWithinTheStallLimit) {
  https.on("/stall", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/octet-stream",
                             [this](size_t offset, size_t, httplib::DataSink& sink) {
                               // Sends 100 of the 1000 announced bytes at once, so the headers and
                               // a first piece arrive before the silence begins.
                               if (offset == 0)
                                 return sink.write(std::string(100, 'x').data(), 100);
                               // Holds the connection without sending for far longer than the
                               // client's limit of 1000 ms, so the client has to give up first.
                               https.hold(seconds(30));
                               return false;
                             });
  });
  try {
    get(https.url() + "/stall", milliseconds(1000));
    ADD_FAILURE() << "no failure";
  } catch (const DownloadError& e) {
    EXPECT_NE(std::string(e.what()).find("read timed out"), std::string::npos) << e.what();
  }
  EXPECT_EQ(seen.sizes, std::vector<long long>{1000});
  // The bytes that came before the stall stay in the file: a failed download leaves its partial
  // file behind for the caller to deal with.
  EXPECT_EQ(read_file(dest), std::string(100, 'x'));
}

TEST_F(Download, ABodyCutShortFails) {
  https.on("/short", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100000, "application/octet-stream",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               // 40000 of the 100000 announced bytes go out. The temporary string
                               // lives until write() has returned.
                               if (offset == 0)
                                 return sink.write(std::string(40000, 'y').data(), 40000);
                               return false;  // the connection closes here
                             });
  });
  EXPECT_THROW(get(https.url() + "/short"), DownloadError);
  // The headers event ran before the body broke off, so a caller that has been told a size cannot
  // take the download as complete.
  EXPECT_EQ(seen.sizes, std::vector<long long>{100000});
}

TEST_F(Download, AFailingEventStopsTheTransferAndReachesTheCaller) {
  serve_sliced(https, "/big", body_of(500000), 500000);
  DownloadEvents e = events();
  // Replaces the piece event alone; the headers event still records. With pieces of at most 64
  // KiB, the throw comes at 165536 received bytes at the latest.
  e.piece = [this](size_t n, long long received) {
    seen.pieces.push_back(n);
    if (received > 100000)
      throw std::runtime_error("disk gone");
  };
  try {
    download_file(https.url() + "/big", dest, options(), e);
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& err) {
    // The whole text is compared, not a fragment: the event's exception must arrive as it was
    // thrown, without a download error's wording around it.
    EXPECT_STREQ(err.what(), "disk gone");
  }
  long long total = 0;
  for (size_t n : seen.pieces)
    total += static_cast<long long>(n);
  // Less than the whole body was reported, so the transfer ended at the exception instead of
  // running on to its end.
  EXPECT_LT(total, 500000);
}

// Downloads verify against the certificate store that every connection with the same trust
// shares, loaded once, instead of reading the CA bundle for each connection.
TEST_F(Download, SharesOneCertificateStoreWithTheSessions) {
  https.serve("/file", "the program", 200, "application/octet-stream");
  // A trust of this test alone, so that no earlier test has loaded its store.
  const fs::path ca = dir.path() / "ca.pem";
  // The extra newline changes the file's bytes but not its certificate, so this trust differs from
  // the shared test CA in both path and contents.
  write_file(ca, read_file(test::test_ca().ca_file) + "\n");
  DownloadOptions o = options();
  o.extra_ca_file = ca.string();
  // Other tests load stores as well, so the check below uses the difference and not the count
  // itself.
  const std::size_t before = trust_stores_loaded();
  download_file(https.url() + "/file", dest, o, events());
  download_file(https.url() + "/file", dest, o, events());
  EXPECT_EQ(read_file(dest), "the program");
  SessionOptions session;
  session.extra_ca_file = ca.string();
  EXPECT_EQ(HttpSession(session).get(https.url() + "/file").body, "the program");
#ifndef _WIN32
  // Two downloads and one session make three connections with the same trust, but one load.
  EXPECT_EQ(trust_stores_loaded(), before + 1);  // libcurl runs on OpenSSL here
#endif
}

// Answers with a "content-length" of `said` over a chunked body of `body`.
void serve_mislabelled(FixtureServer& server, const std::string& path, std::string said,
                       std::string body) {
  server.on(path, [said, body](const httplib::Request&, httplib::Response& res) {
    // Chunked framing takes precedence over a content-length in HTTP, so all bytes of the body
    // arrive whatever `said` claims. The mismatch has to be noticed by counting.
    res.set_header("Content-Length", said);
    res.set_chunked_content_provider("application/octet-stream",
                                     [body](size_t, httplib::DataSink& sink) {
                                       sink.write(body.data(), body.size());
                                       sink.done();
                                       return true;
                                     });
  });
}

TEST_F(Download, SizeAnnouncedLengthAndTimeAreBounded) {
  // The cases below set much smaller limits, so the defaults, 268435456 bytes and half an hour,
  // are checked here.
  EXPECT_EQ(DownloadOptions{}.max_size, 256u * 1024 * 1024);
  EXPECT_EQ(DownloadOptions{}.whole_limit, minutes(30));

  // The two sides of the limit of 1000 bytes: exactly 1000 must pass, 1001 must not.
  https.serve("/exactly", body_of(1000), 200, "application/octet-stream");
  https.serve("/announced-big", body_of(1001), 200, "application/octet-stream");
  // With no length to refuse beforehand, the limit has to take effect while the body is arriving.
  serve_chunked(https, "/unannounced-big", body_of(5000));
  serve_mislabelled(https, "/says-less", "2", "data");
  serve_mislabelled(https, "/says-more", "10", "data");
  // A body that never ends, each byte well within the wait limit.
  https.on("/drip", [this](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [this](size_t, httplib::DataSink& sink) {
                                       // At one byte per 100 ms, about 15 bytes come before the
                                       // total limit of 1500 ms. That is far from both the size
                                       // limit and the 5 s stall limit, so the total limit alone
                                       // can end it.
                                       https.hold(milliseconds(100));
                                       return sink.write("x", 1);
                                     });
  });

  struct Case {
    std::string path;
    std::string fragment;  // in the error's description; empty: the download succeeds
    bool headers_event;    // the headers event ran (and the file was made)
  };
  const std::vector<Case> cases = {
      {"/exactly", "", true},
      {"/announced-big", "file too large: content-length 1001 is more than 1000 bytes", false},
      {"/unannounced-big", "file too large: more than 1000 bytes", true},
      {"/says-less", "content-length 2 but 4 bytes came", true},
      {"/says-more", "content-length 10 but 4 bytes came", true},
      {"/drip", "took too long (more than 1500 ms in all)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    write_file(dest, "stale");
    seen = {};
    DownloadOptions o = options();
    o.max_size = 1000;
    o.whole_limit = milliseconds(1500);
    try {
      download_file(https.url() + c.path, dest, o, events());
      // A case that should have failed but came through is reported here, because its fragment is
      // not empty.
      EXPECT_EQ(c.fragment, "") << "no failure";
      EXPECT_EQ(read_file(dest), body_of(1000));
    } catch (const DownloadError& e) {
      EXPECT_NE(c.fragment, "") << e.what();
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    }
    EXPECT_EQ(seen.sizes.size(), c.headers_event ? 1u : 0u);
    if (!c.headers_event) {
      // A size refused on the strength of the headers leaves the old file as it was.
      EXPECT_EQ(read_file(dest), "stale");
    }
    // Holds for failed downloads too: the bytes beyond the limit must not reach the disk, even
    // when the excess shows only midway.
    EXPECT_LE(fs::file_size(dest), 1000u);
  }
}

// Whatever someone left or planted at the new file's name is replaced, never written through.
TEST_F(Download, TheNewFileIsMadeAfreshWhateverWasAtItsName) {
  https.serve("/file", "the program", 200, "application/octet-stream");
  const fs::path other = dir.path() / "precious";
  struct Case {
    std::string name;
    // Called when the destination's name is free, so it alone decides what the download finds
    // there.
    std::function<void()> plant;
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, true},
      {"a file from an earlier attempt", [&] { write_file(dest, "stale"); }, true},
      {"a link to another file", [&] { fs::create_symlink(other, dest); }, true},
      {"a link to nowhere", [&] { fs::create_symlink(dir.path() / "nowhere", dest); }, true},
      {"a hard link to another file", [&] { fs::create_hard_link(other, dest); }, true},
      {"a folder",
       [&] {
         // std::filesystem::remove fails on a folder that is not empty, and the file inside shows
         // whether its contents were left alone.
         fs::create_directory(dest);
         write_file(dest / "inside", "kept");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, since creating a link fails if the name is taken. For a
    // link this removes the link and not its target, and removing a hard link brings the count of
    // `other` back to 1.
    fs::remove_all(dest);
    write_file(other, "not to be touched");
    c.plant();
    seen = {};
    try {
      get(https.url() + "/file");
      EXPECT_TRUE(c.succeeds) << "no failure";
      EXPECT_FALSE(fs::is_symlink(dest));
      EXPECT_EQ(read_file(dest), "the program");
    } catch (const DownloadError& e) {
      EXPECT_FALSE(c.succeeds) << e.what();
      EXPECT_NE(std::string(e.what()).find("cannot write " + dest.string()), std::string::npos)
          << e.what();
      EXPECT_EQ(read_file(dest / "inside"), "kept");
    }
    EXPECT_EQ(read_file(other), "not to be touched");
    // The hard link case starts with a count of 2; 1 means that the destination is now a file of
    // its own. Likewise, writing through the dangling link would have created "nowhere".
    EXPECT_EQ(fs::hard_link_count(other), 1u);
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  }
}

TEST(WholeNumber, ReadsSignsAndBlanksAndNothingElse) {
  struct Case {
    std::string text;
    std::optional<long long> value;
  };
  // The text must be a number from end to end: "0-beta" and "0x10" begin with a valid 0 but give
  // no value. Leading zeros do not mean octal, and 20 nines, beyond the range of long long, are
  // capped at its maximum instead of being refused.
  const std::vector<Case> cases = {
      {"0", 0},
      {"123", 123},
      {" +7 ", 7},
      {"\t-12\n", -12},
      {"007", 7},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"+", std::nullopt},
      {"1.5", std::nullopt},
      {"0-beta", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"99999999999999999999", LLONG_MAX},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_whole_number(c.text), c.value) << "'" << c.text << "'";
}

}  // namespace
}  // namespace quorvane
