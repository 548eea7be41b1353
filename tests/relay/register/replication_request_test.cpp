// The Replicate exchange against a scripted server on loopback.
#include "relay/register/replication_request.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/data_stages.h"
#include "foundation/event.h"
#include "http/get_stop_functor.h"
#include "net/started_socket_system.h"
#include "support/scripted_http_server.h"
#include "support/temporary_registry.h"

namespace {

const std::string kRecord =
    "<ReplicationRecord ClientID=\"21\" ParentID=\"0\" RegTime=\"Fri, 11 Dec 2026 01:00:00 +0000\" "
    "RegSequenceNumber=\"5\" OriginServer=\"3\" OriginSequence=\"40\" IsRelay=\"1\" />";

// Returns everything after the first blank line, which is the HTTP body; it relies on the captured
// request containing the "\r\n\r\n" header separator.
std::string Body(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

// Each test gets a fresh temporary registry and a started socket system. The scripted server is
// kept as a member so a test can inspect its recorded exchanges after the request has returned.
class ReplicationRequestTest : public ::testing::Test {
  protected:
    void SetUp() override { StartedSocketSystem(); }

    // Runs the request against a server that answers every request with `reply`.
    ListPL<ReplicationRecord> Ask(const std::string& reply, const ServerSequenceMap& sequences = {},
                                  std::uint64_t answerSizeLimit = kReplicationAnswerSizeLimit) {
        // Replacing the server on each call gives a new server and port. The lambda copies
        // `reply`, so the server answers with it for as long as it lives.
        m_server = std::make_unique<ScriptedHTTPServer>(
            [reply](const std::string&) { return ScriptedHTTPServer::Reply{reply}; });
        ListPL<ReplicationRecord> records;
        GetStopFunctor never;
        // The request fills `records` in place, and its exceptions pass straight through to the
        // caller; ErrorOf relies on that.
        ReplicationRequest(never, "127.0.0.1", m_server->Port(), sequences, records, answerSizeLimit);
        return records;
    }
    // Returns the message of the ExceptionPL thrown by Ask, or "no error" when the exchange
    // succeeds. A case that wrongly succeeds then fails the comparison with a readable value
    // instead of an uncaught path.
    std::string ErrorOf(const std::string& reply) {
        try {
            Ask(reply);
        } catch (const ExceptionPL& error) {
            return error.what();
        }
        return "no error";
    }

    TemporaryRegistry m_registry;
    std::unique_ptr<ScriptedHTTPServer> m_server;
};

// The map is given with server 9 before server 2, and the output lists 2 first, so elements come
// in ascending ServerID order. The largest 64-bit sequence is written out in full decimal.
TEST(ServerSequenceListTest, OneElementPerServerInAscendingOrder) {
    std::string written;
    StringReceiver out(written);
    WriteServerSequenceList({{9, 18446744073709551615u}, {2, 0}}, out);
    EXPECT_EQ(written,
              "<?xml version=\"1.0\"?>\r\n"
              "<ServerSequenceList>\r\n"
              "\t<ServerSequence ServerID=\"2\" SequenceNumber=\"0\"></ServerSequence>\r\n"
              "\t<ServerSequence ServerID=\"9\" SequenceNumber=\"18446744073709551615\"></ServerSequence>\r\n"
              "</ServerSequenceList>");

    std::string empty;
    StringReceiver emptyOut(empty);
    WriteServerSequenceList({}, emptyOut);
    // With no servers, the list element closes on the same line, with no CRLF inside it.
    EXPECT_EQ(empty, "<?xml version=\"1.0\"?>\r\n<ServerSequenceList></ServerSequenceList>");
}

TEST(ServerSequenceListTest, TheURLNamesTheServerAndTheRequestType) {
    // The port always appears, even the default 80. A bare IPv6 host gets brackets, and one
    // already in brackets is left as it is.
    EXPECT_EQ(ReplicationRequestURL("root.example", 52311),
              "http://root.example:52311/cgi-bin/vtdaruravidu/ClientRegister.exe?RequestType=Replicate");
    EXPECT_EQ(ReplicationRequestURL("[::1]", 80), "http://[::1]:80/cgi-bin/vtdaruravidu/ClientRegister.exe?RequestType=Replicate");
    EXPECT_EQ(ReplicationRequestURL("fe80::2", 8080),
              "http://[fe80::2]:8080/cgi-bin/vtdaruravidu/ClientRegister.exe?RequestType=Replicate");
}

TEST_F(ReplicationRequestTest, PostsTheSequencesAndReadsTheRecordsOfTheAnswer) {
    ListPL<ReplicationRecord> records =
        Ask(MakeHTTPReply("<?xml version=\"1.0\"?><ReplicationRecordList>" + kRecord + kRecord +
                          "</ReplicationRecordList>"),
            {{3, 39}, {7, 2}});
    // Two copies of kRecord in the answer give two records, and the first carries kRecord's
    // ClientID 21 and IsRelay 1.
    ASSERT_EQ(records.Count(), 2u);
    EXPECT_EQ(records.begin()->clientID, 21u);
    EXPECT_TRUE(records.begin()->isRelay);

    ASSERT_EQ(m_server->Exchanges().size(), 1u);
    const std::string request = m_server->Exchanges()[0].request;
    // rfind with position 0 only matches at the start, so this checks that the request line is an
    // HTTP/1.0 POST to the Replicate URL.
    EXPECT_EQ(request.rfind("POST /cgi-bin/vtdaruravidu/ClientRegister.exe?RequestType=Replicate HTTP/1.0\r\n", 0), 0u)
        << request;
    EXPECT_EQ(Body(request),
              "<?xml version=\"1.0\"?>\r\n<ServerSequenceList>\r\n"
              "\t<ServerSequence ServerID=\"3\" SequenceNumber=\"39\"></ServerSequence>\r\n"
              "\t<ServerSequence ServerID=\"7\" SequenceNumber=\"2\"></ServerSequence>\r\n"
              "</ServerSequenceList>");
}

TEST_F(ReplicationRequestTest, FailuresOfTheExchangeAndOfTheAnswerAreReported) {
    // Cases in order: a 500 status fails even though the body is valid, unclosed XML is a parse
    // error, and a record missing ParentID names that attribute, which shows element names are not
    // checked. The last case promises 100 body bytes but sends 3.
    const std::pair<std::string, std::string> cases[] = {
        {MakeHTTPReply("<L>" + kRecord + "</L>", "", "HTTP/1.0 500 Internal Error"),
         "ReplicationRequest: Server returned status code 500."},
        {MakeHTTPReply("<L>" + kRecord), "Invalid ReplicationRecords File: parsing error\n"},
        {MakeHTTPReply("<L><R ClientID=\"1\" /></L>"),
         "Invalid ReplicationRecords File: attribute \"ParentID\" missing\n"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n<L>", "ReplicationRequest: Unable to initiate POST operation (-10)"},
    };
    for (const auto& [reply, error] : cases) EXPECT_EQ(ErrorOf(reply), error) << reply;
    // A well-formed list with no records is a success, not an error.
    EXPECT_TRUE(Ask(MakeHTTPReply("<ReplicationRecordList></ReplicationRecordList>")).IsEmpty());
}

// A broken or hostile server sends more than the limit, with a Content-Length or until it closes:
// the answer is refused, nothing of it parsed, and the records asked for stay as they were.
TEST_F(ReplicationRequestTest, AnAnswerOverTheSizeLimitIsRefusedUnread) {
    const std::string answer = "<?xml version=\"1.0\"?><L>" + kRecord + "</L>";
    // A limit equal to the answer's size still accepts it: 1 record.
    EXPECT_EQ(Ask(MakeHTTPReply(answer), {}, answer.size()).Count(), 1u);

    // One reply states a Content-Length and the other sends the body until the connection closes;
    // both must be refused at one byte under the limit.
    for (const std::string& reply : {MakeHTTPReply(answer), "HTTP/1.0 200 OK\r\n\r\n" + answer}) {
        m_server = std::make_unique<ScriptedHTTPServer>(
            [&reply](const std::string&) { return ScriptedHTTPServer::Reply{reply}; });
        ListPL<ReplicationRecord> records;
        // The list is pre-filled with one record so the test can show that a refused answer leaves
        // it untouched rather than cleared or extended.
        records.Append(ReplicationRecord());
        GetStopFunctor never;
        try {
            ReplicationRequest(never, "127.0.0.1", m_server->Port(), {}, records, answer.size() - 1);
            ADD_FAILURE() << "no error";
        } catch (const ExceptionPL& error) {
            EXPECT_EQ(std::string(error.what()),
                      "ReplicationRequest: Server answer is larger than the limit of " +
                          std::to_string(answer.size() - 1) + " bytes.");
        }
        EXPECT_EQ(records.Count(), 1u);
    }
}

TEST_F(ReplicationRequestTest, AServerThatCannotBeReachedIsAnError) {
    // Nothing listens on this port, so the connection itself fails, with a different code from the
    // truncated-body case.
    const std::uint16_t port = ClosedLoopbackPort();
    ListPL<ReplicationRecord> records;
    GetStopFunctor never;
    try {
        ReplicationRequest(never, "127.0.0.1", port, {}, records);
        ADD_FAILURE() << "no error";
    } catch (const ExceptionPL& error) {
        EXPECT_EQ(std::string(error.what()), "ReplicationRequest: Unable to initiate POST operation (-8)");
    }
    EXPECT_TRUE(records.IsEmpty());
}

}  // namespace
