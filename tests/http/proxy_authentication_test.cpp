#include "http/proxy_authentication.h"

#include <gtest/gtest.h>

#include <string>

#include "formats/base64_codec.h"
#include "support/gssapi_acceptor.h"

namespace {

// RFC 2617, section 3.5.
const std::string kRfcChallenge =
    R"(realm="testrealm@host.com", qop="auth,auth-int", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", )"
    R"(opaque="5ccc069c403ebaf9f0171e9517f40e41")";

DigestChallenge Parsed(const std::string& parameters) {
    DigestChallenge challenge;
    EXPECT_TRUE(ParseDigestChallenge(parameters, challenge)) << parameters;
    return challenge;
}

TEST(DigestAuthorization, MatchesTheRfc2617Example) {
    DigestChallenge challenge = Parsed(kRfcChallenge);
    EXPECT_EQ(challenge.qop, "auth");  // "auth,auth-int" is answered with "auth"
    EXPECT_EQ(MakeDigestAuthorization(challenge, "Mufasa", "Circle Of Life", "GET", "/dir/index.html",
                                      "0a4f113b", 1),
              R"(Digest username="Mufasa", realm="testrealm@host.com", uri="/dir/index.html", )"
              R"(nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", qop=auth, nc=00000001, cnonce="0a4f113b", )"
              R"(opaque="5ccc069c403ebaf9f0171e9517f40e41", response="6629fae49393a05397450978507c4ef1")");
}

TEST(DigestAuthorization, VariantsOfTheChallenge) {
    struct Case {
        std::string parameters;
        std::string method;
        std::string uri;
        std::string expected;
    };
    const Case cases[] = {
        // Without qop: no qop, nc or cnonce, and the response over HA1, nonce and HA2 only.
        {R"(realm="testrealm@host.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093")", "GET",
         "/dir/index.html",
         R"(Digest username="Mufasa", realm="testrealm@host.com", uri="/dir/index.html", )"
         R"(nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", response="670fd8c2df070c60b045671b8b24ff02")"},
        // MD5-sess, named in another case, as an unquoted token and sent back unquoted.
        {R"(nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093",realm="testrealm@host.com",algorithm=md5-SESS,qop=auth)",
         "GET", "/dir/index.html",
         R"(Digest username="Mufasa", realm="testrealm@host.com", uri="/dir/index.html", )"
         R"(nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", qop=auth, nc=00000001, cnonce="0a4f113b", )"
         R"(algorithm=md5-SESS, response="8e3825c57e897f5a0dec6c2d4e5059d0")"},
        // A CONNECT names the authority as its uri.
        {R"(realm="testrealm@host.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", algorithm="MD5")",
         "CONNECT", "example.com:443",
         R"(Digest username="Mufasa", realm="testrealm@host.com", uri="example.com:443", )"
         R"(nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", algorithm=MD5, response="14095671ada3531f81a1dfad0e8c6600")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakeDigestAuthorization(Parsed(c.parameters), "Mufasa", "Circle Of Life", c.method, c.uri,
                                          "0a4f113b", 1),
                  c.expected)
            << c.parameters;
    }
}

TEST(DigestAuthorization, QuotesAndBackslashesInValuesAreEscaped) {
    DigestChallenge challenge = Parsed(R"(realm="a \"b\" \\c", nonce=n)");
    EXPECT_EQ(challenge.realm, R"(a "b" \c)");
    std::string value = MakeDigestAuthorization(challenge, "u\"", "p", "GET", "/", "c", 1);
    EXPECT_NE(value.find(R"(username="u\"")"), std::string::npos) << value;
    EXPECT_NE(value.find(R"(realm="a \"b\" \\c")"), std::string::npos) << value;
}

TEST(DigestChallengeParsing, RefusesWhatCannotBeAnswered) {
    const char* refused[] = {
        R"(realm="r", qop="auth-int", nonce="n")",  // auth-int needs the body's hash
        R"(realm="r", nonce="n", algorithm=SHA-256)",
        R"(realm="r")",            // no nonce
        R"(realm="r, nonce="n")",  // an unterminated quote
        R"(realm)",
    };
    for (const char* parameters : refused) {
        DigestChallenge challenge;
        EXPECT_FALSE(ParseDigestChallenge(parameters, challenge)) << parameters;
    }
    DigestChallenge challenge;
    EXPECT_FALSE(ParseDigestChallenge("nonce=\"" + std::string(1024, 'n') + "\"", challenge));
    EXPECT_TRUE(ParseDigestChallenge("nonce=\"" + std::string(1023, 'n') + "\"", challenge));
}

TEST(DigestNonces, TheClientNonceIsRandomHexAndTheCounterCountsUp) {
    const std::string& nonce = DigestClientNonce();
    EXPECT_EQ(nonce.size(), 32u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(&DigestClientNonce(), &nonce);
    std::uint32_t first = NextDigestNonceCount();
    EXPECT_EQ(NextDigestNonceCount(), first + 1);
}

HTTPClientSession SessionWith(bool refuseBasic = false) {
    return HTTPClientSession("proxyuser", "proxypass", "", "Aladdin", "open sesame", "proxy", 3128,
                             refuseBasic, 0);
}

TEST(AnswerChallenge, BasicIsTheBase64OfUserColonPassword) {
    HTTPClientSession session = SessionWith();
    std::string authorization;
    std::string realm;
    ASSERT_TRUE(
        session.AnswerChallenge("GET", "Basic realm=\"WallyWorld\"\n", "/", authorization, realm, true, 401));
    EXPECT_EQ(authorization, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(realm, "WallyWorld");
    EXPECT_EQ(session.AuthenticationScheme(), "basic");
    EXPECT_TRUE(session.KeepsProxyAuthorization());

    ASSERT_TRUE(session.AnswerChallenge("GET", "basic realm=x", "/", authorization, realm, true, 407));
    EXPECT_EQ(authorization, "Basic cHJveHl1c2VyOnByb3h5cGFzcw==");  // proxyuser:proxypass
}

TEST(AnswerChallenge, AnswersTheFirstLineItCan) {
    HTTPClientSession session = SessionWith();
    std::string authorization;
    std::string realm;
    // Without the server's host name NTLM can't answer a 401: the next line can.
    ASSERT_TRUE(
        session.AnswerChallenge("GET", "NTLM\r  Basic realm=\"r\"\r", "/", authorization, realm, true, 401));
    EXPECT_EQ(authorization, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

    ASSERT_TRUE(session.AnswerChallenge("GET",
                                        "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\nBasic realm=\"r\"\n",
                                        "http://h/x?q=1", authorization, realm, true, 407));
    EXPECT_EQ(session.AuthenticationScheme(), "digest");
    EXPECT_EQ(authorization.rfind("Digest username=\"proxyuser\", realm=\"r\", uri=\"http://h/x?q=1\"", 0),
              0u)
        << authorization;
    EXPECT_NE(authorization.find("cnonce=\"" + DigestClientNonce() + "\""), std::string::npos);
    // A Digest value depends on the request: it is not one to keep.
    EXPECT_FALSE(session.KeepsProxyAuthorization());
}

TEST(AnswerChallenge, RefusesRepeatsRefusedBasicAndMissingCredentials) {
    std::string authorization = "unchanged";
    std::string realm;
    HTTPClientSession session = SessionWith();
    EXPECT_FALSE(session.AnswerChallenge("GET", "Basic realm=r", "/", authorization, realm, false, 401));
    EXPECT_FALSE(session.AnswerChallenge("GET", "Digest nonce=n", "/", authorization, realm, false, 401));
    EXPECT_FALSE(session.AnswerChallenge("GET", "Bearer x\nNewAuth", "/", authorization, realm, true, 401));
    EXPECT_EQ(session.AuthenticationScheme(), "Not supported");
    // NTLM and Negotiate start only on a first attempt, continue only an exchange in progress, and
    // answer a 401 only for a known server.
    EXPECT_FALSE(session.AnswerChallenge("GET", "NTLM", "/", authorization, realm, false, 407));
    EXPECT_FALSE(
        session.AnswerChallenge("GET", "NTLM TlRMTVNTUAACAAAA", "/", authorization, realm, true, 407));
    EXPECT_FALSE(session.AnswerChallenge("GET", "Bearer x\nNegotiate", "/", authorization, realm, true, 401));
    EXPECT_EQ(session.AuthenticationScheme(), "Negotiate");
    EXPECT_FALSE(session.AnswerChallenge("GET", "", "/", authorization, realm, true, 401));

    HTTPClientSession refusing = SessionWith(true);
    EXPECT_FALSE(refusing.AnswerChallenge("GET", "Basic realm=r", "/", authorization, realm, true, 401));
    EXPECT_TRUE(refusing.KeepsProxyAuthorization());

    HTTPClientSession anonymous;
    EXPECT_FALSE(anonymous.AnswerChallenge("GET", "Basic realm=r", "/", authorization, realm, true, 401));
    EXPECT_FALSE(anonymous.AnswerChallenge("GET", "Digest nonce=n", "/", authorization, realm, true, 407));
    EXPECT_FALSE(anonymous.AnswerChallenge("GET", "NTLM\nBasic", "/", authorization, realm, true, 401, "h"));
    EXPECT_FALSE(anonymous.AnswerChallenge("GET", "Negotiate", "/", authorization, realm, true, 407));
    EXPECT_EQ(authorization, "unchanged");
}

// NTLM and Negotiate answers, checked by a GSSAPI acceptor with gss-ntlmssp's user file.
class SecurityChallenge : public testing::Test {
  protected:
    void SetUp() override {
        std::string missing = MissingNTLMSupport();
        if (!missing.empty()) GTEST_SKIP() << missing;
    }

    static HTTPClientSession Session() {
        return HTTPClientSession("relay", "s3cret pass", "KVRTEST", "Aladdin", "open sesame", "proxy", 3128,
                                 false, 0);
    }

    // The token of an Authorization value "<word> <Base64>".
    static std::string TokenOf(const std::string& authorization, const std::string& word) {
        EXPECT_EQ(authorization.rfind(word + " ", 0), 0u) << authorization;
        return Base64DecodeText(ConstData(std::string_view(authorization).substr(word.size() + 1)));
    }

    NTLMUserFile m_users{"KVRTEST:relay:s3cret pass\n:Aladdin:open sesame\n"};
};

TEST_F(SecurityChallenge, AnswersEachLegUntilTheAcceptorIsSatisfied) {
    struct Case {
        const char* challengeWord;
        const char* word;
        GSSAPIAcceptor::Mechanism mechanism;
        int status;
        const char* initiator;
    };
    const Case cases[] = {
        {"ntlm", "NTLM", GSSAPIAcceptor::Mechanism::NTLM, 407, "KVRTEST\\relay"},
        {"NTLM", "NTLM", GSSAPIAcceptor::Mechanism::NTLM, 401, "Aladdin"},
        {"Negotiate", "Negotiate", GSSAPIAcceptor::Mechanism::SPNEGO, 407, "KVRTEST\\relay"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word + std::string(" ") + std::to_string(c.status));
        HTTPClientSession session = Session();
        GSSAPIAcceptor acceptor(c.mechanism);
        std::string authorization;
        std::string realm = "unchanged";
        ASSERT_TRUE(session.AnswerChallenge("GET", std::string(c.challengeWord) + "\nBasic realm=r", "/",
                                            authorization, realm, true, c.status, "origin"));
        EXPECT_EQ(session.AuthenticationScheme(), c.word);
        EXPECT_FALSE(session.KeepsProxyAuthorization());
        EXPECT_EQ(realm, "");
        std::string reply;
        GSSAPIAcceptor::State state = acceptor.Accept(TokenOf(authorization, c.word), reply);
        for (int leg = 2; state == GSSAPIAcceptor::State::Continue && leg <= 3; ++leg) {
            std::string challenge = std::string(c.word) + "  " + Base64EncodeText(ConstData(reply)) + " ";
            ASSERT_TRUE(session.AnswerChallenge("GET", challenge, "/", authorization, realm, false, c.status,
                                                "origin"));
            state = acceptor.Accept(TokenOf(authorization, c.word), reply);
        }
        EXPECT_EQ(state, GSSAPIAcceptor::State::Complete);
        EXPECT_EQ(acceptor.InitiatorName(), c.initiator);
    }
}

// A leg continues only the exchange of its own party and mechanism: the proxy's challenge token can't
// draw an answer made with the server's credentials, nor a Negotiate token feed an NTLM exchange.
TEST_F(SecurityChallenge, ATokenContinuesOnlyTheExchangeItBelongsTo) {
    HTTPClientSession session = Session();
    GSSAPIAcceptor acceptor(GSSAPIAcceptor::Mechanism::NTLM);
    std::string authorization;
    std::string realm;
    ASSERT_TRUE(session.AnswerChallenge("GET", "NTLM", "/", authorization, realm, true, 401, "origin"));
    std::string reply;
    ASSERT_EQ(acceptor.Accept(TokenOf(authorization, "NTLM"), reply), GSSAPIAcceptor::State::Continue);
    const std::string token = Base64EncodeText(ConstData(reply));
    EXPECT_FALSE(session.AnswerChallenge("GET", "NTLM " + token, "/", authorization, realm, false, 407));
    EXPECT_FALSE(session.AnswerChallenge("GET", "Negotiate " + token, "/", authorization, realm, false, 401,
                                         "origin"));
    // The server's own leg still goes on.
    ASSERT_TRUE(session.AnswerChallenge("GET", "NTLM " + token, "/", authorization, realm, false, 401, "origin"));
    EXPECT_EQ(acceptor.Accept(TokenOf(authorization, "NTLM"), reply), GSSAPIAcceptor::State::Complete);
    EXPECT_EQ(acceptor.InitiatorName(), "Aladdin");
}

TEST_F(SecurityChallenge, ARefusedLegIsNotAnsweredAgain) {
    HTTPClientSession session = Session();
    std::string authorization;
    std::string realm;
    ASSERT_TRUE(session.AnswerChallenge("GET", "NTLM", "/", authorization, realm, true, 407));
    // A challenge message the mechanism can't read ends the exchange: nothing is left to continue.
    const std::string garbled =
        "NTLM " + Base64EncodeText(ConstData(std::string_view("NTLMSSP\0\2\0\0", 11)));
    EXPECT_FALSE(session.AnswerChallenge("GET", garbled, "/", authorization, realm, false, 407));
    EXPECT_FALSE(session.AnswerChallenge("GET", garbled, "/", authorization, realm, false, 407));
    // The peer's bare "NTLM" after a third message is a refusal, not an invitation to start again.
    EXPECT_FALSE(session.AnswerChallenge("GET", "NTLM", "/", authorization, realm, false, 407));
}

}  // namespace
