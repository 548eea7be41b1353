/*
 * Feeds S/MIME multipart/signed fixtures line by line through LineMaker and MessageMaker into a
 * SignedMessageMaker. The maker joins the signed content's lines with CR LF into `content` and
 * records the parsed PKCS#7 signatures and their digest matches in `record`. Verify then
 * authorises the matches against the fixture root. The cases vary line endings, chunk size,
 * content bytes, the micalg names, the signature's transfer encoding and the content type. Others
 * check that one maker reads messages in turn and that a signature part past the size limit is
 * refused.
 */
#include "crypto/signed_message_maker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/openssl_startup.h"
#include "crypto/pkcs7_signature_maker.h"
#include "crypto/pkcs7_signature_policy.h"
#include "crypto/revocation_store.h"
#include "crypto/signature_verification.h"
#include "formats/base64_codec.h"
#include "formats/hex_codec.h"
#include "foundation/data_stages.h"
#include "foundation/line_maker.h"
#include "signing_fixture.h"

namespace {

// Trusts the fixture root and lets every chain that verifies sign.
class FixtureRootPolicy : public PKCS7SignaturePolicy {
  public:
    // The fixture root is the only trusted certificate, so only chains that lead to it can verify.
    FixtureRootPolicy() { AddTrustedCertificate(FixtureCertificate("root").Get()); }

  protected:
    // Left empty so every chain that verifies is authorised; no extra rule is applied.
    void AuthorizeChain(const ChainAuthorization&) override {}
};

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains `from` (as "\r\n"
    // contains "\n") is not replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string WithLFLineEnds(const std::string& message) {
    return ReplaceAll(message, "\r\n", "\n");
}

std::string WithCRLFLineEnds(const std::string& message) {
    // Line ends are made LF first so that existing CR LF pairs do not become CR CR LF.
    return ReplaceAll(WithLFLineEnds(message), "\n", "\r\n");
}

// The first line of the message (the Content-Type of the fixtures comes second) replaced.
std::string WithContentType(const std::string& message, const std::string& contentType) {
    std::size_t start = message.find("Content-Type:");
    std::size_t end = message.find('\n', start);
    // The text from "Content-Type:" up to the next line break is swapped; the line break itself is
    // kept.
    return message.substr(0, start) + "Content-Type: " + contentType + message.substr(end);
}

// The message's boundary="..." parameter as it stands.
std::string BoundaryParameter(const std::string& message) {
    std::size_t start = message.find("boundary=\"");
    // start + 10 skips past `boundary="` to find the closing quote; the result runs from
    // `boundary` through that quote.
    return message.substr(start, message.find('"', start + 10) + 1 - start);
}

class SignedMessageMakerTest : public ::testing::Test {
  protected:
    // OpenSSL is set up once for the whole suite, before any fixture is read.
    static void SetUpTestSuite() { InitializeOpenSSL(false); }

    // Reads the message, `chunk` bytes at a time, into the record and `content` (its lines joined
    // with CR LF).
    void Read(const std::string& message, std::size_t chunk = 4096) {
        StringReceiver contentText(content);
        LineFlattener contentLines(contentText, ConstData(std::string_view("\r\n")));
        // The chain runs LineMaker → MessageMaker → maker → LineFlattener → StringReceiver; the
        // receivers are locals, so Init must be repeated on each call.
        maker.Init(contentLines, record);
        MessageMaker messages(maker);
        LineMaker lines(messages);
        lines.Begin();
        // Slicing at `chunk` bytes lets a line break or boundary fall across two writes; a chunk
        // of 1 sends one byte at a time.
        for (std::size_t at = 0; at < message.size(); at += chunk)
            lines.Write(ConstData(std::string_view(message).substr(at, chunk)));
        lines.End();
    }

    // Authorises the matches with the fixture root and answers the record's Result.
    std::size_t Verify() {
        // A fresh policy on each call, so trust set up for one verification is not shared with the
        // next.
        FixtureRootPolicy policy;
        record.Authorize(policy);
        return record.Result();
    }

    std::string Fixture(const std::string& name) { return ReadTestPKIFile(name + ".smime"); }

    SignatureVerification record;
    SignedMessageMaker maker;
    std::string content;
};

TEST_F(SignedMessageMakerTest, VerifiesTheContentHoweverItsLinesEnd) {
    const struct {
        const char* fixture;
        std::string (*form)(const std::string&);
        std::size_t chunk;
    } cases[] = {
        {"signed-site-sha1", [](const std::string& m) { return m; }, 4096},
        {"signed-site-sha1", WithLFLineEnds, 4096},
        {"signed-site-sha1", WithCRLFLineEnds, 4096},
        {"signed-site-sha1", WithLFLineEnds, 1},
        {"signed-site-md5", [](const std::string& m) { return m; }, 4096},
        {"signed-site-md5", WithLFLineEnds, 7},
        {"signed-op8-untyped", WithCRLFLineEnds, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        // content is cleared before each case, so the comparison sees only the text read in that
        // case.
        content.clear();
        Read(c.form(Fixture(c.fixture)), c.chunk);
        EXPECT_EQ(content, FixtureSignedContent());
        ASSERT_EQ(record.Matches().size(), 1u);
        // Exactly one signer is authorised for every form of line ending and every chunk size.
        EXPECT_EQ(Verify(), 1u);
    }
}

TEST_F(SignedMessageMakerTest, FindsNoSignerForChangedContent) {
    const std::string message = Fixture("signed-site-sha1");
    // A changed letter, a trailing space and an extra CR LF each change the canonical content, so
    // no digest matches.
    const std::pair<std::string, std::string> changes[] = {
        {"Fixture file list", "Fixture file lisT"},
        {"file-b 5 0", "file-b 5 0 "},
        // One more line end inside the content.
        {"list\r\n", "list\r\n\r\n"},
    };
    for (const auto& [from, to] : changes) {
        SCOPED_TRACE(to);
        Read(ReplaceAll(message, from, to));
        EXPECT_TRUE(record.Matches().empty());
        // The signature parses but has no matching digest, and Verify refuses with
        // NoAuthorizedSignature.
        EXPECT_THROW(Verify(), NoAuthorizedSignature);
    }
}

// The digests taken are those "micalg" names; a signer whose digest is not among them cannot match.
TEST_F(SignedMessageMakerTest, TakesTheDigestsThatMicalgNames) {
    const std::string sha1 = Fixture("signed-site-sha1");
    const std::string md5 = Fixture("signed-site-md5");
    const std::string multipartSigned = "multipart/signed; protocol=\"application/x-pkcs7-signature\"; ";
    const std::string boundary = BoundaryParameter(sha1);
    const std::string md5Boundary = BoundaryParameter(md5);
    const struct {
        std::string message;
        bool md5Taken;
        bool sha1Taken;
        std::size_t matches;
    } cases[] = {
        {WithContentType(sha1, multipartSigned + "micalg=\"rsa-md5, SHA1\"; " + boundary), true, true, 1},
        {WithContentType(md5, multipartSigned + "micalg=\"pgp-md5,pgp-sha1\"; " + md5Boundary), true, true,
         1},
        {WithContentType(md5, multipartSigned + "micalg=rsa-md5; " + md5Boundary), true, false, 1},
        {WithContentType(md5, multipartSigned + "micalg=sha1; " + md5Boundary), false, true, 0},
        {WithContentType(sha1, multipartSigned + "micalg=sha-256; " + boundary), false, false, 0},
        {WithContentType(sha1, multipartSigned + boundary), false, false, 0},
    };
    const std::string canonical = FixtureSignedContent();
    for (const auto& c : cases) {
        // The trace shows only the first line, up to the first line break after offset 20.
        SCOPED_TRACE(c.message.substr(0, c.message.find('\n', 20)));
        Read(c.message);
        ASSERT_EQ(content, canonical);
        // The first hash is the MD5 slot and the content hash the SHA-1 slot; each is checked
        // against digests of the canonical content.
        ASSERT_EQ(maker.Digests().GetFirstHash() != nullptr, c.md5Taken);
        ASSERT_EQ(maker.Digests().GetContentHash() != nullptr, c.sha1Taken);
        if (c.md5Taken) {
            EXPECT_EQ(
                maker.Digests().GetFirstHash()->GetDigest().ToHex(),
                DigestsOf(canonical, DualHashReceiver::kFirstDigest)->GetFirstHash()->GetDigest().ToHex());
        }
        if (c.sha1Taken) {
            EXPECT_EQ(maker.Digests().GetContentHash()->GetDigest().ToHex(),
                      DigestsOf(canonical)->GetContentHash()->GetDigest().ToHex());
        }
        EXPECT_EQ(record.Matches().size(), c.matches);
        if (c.matches == 0) {
            EXPECT_THROW(Verify(), NoVerifiedSignature);
        }
    }
}

TEST_F(SignedMessageMakerTest, RefusesADigestOtherThanMD5OrSHA1) {
    // A SHA-256 signature still parses into one message, but it matches no digest the maker takes.
    Read(Fixture("signed-site-sha256"));
    EXPECT_EQ(record.Messages().size(), 1u);
    EXPECT_TRUE(record.Matches().empty());
    EXPECT_THROW(Verify(), NoVerifiedSignature);
}

// A third part is read like the signature: its CRLs reach the revocation store, and the signature
// before it still verifies.
TEST_F(SignedMessageMakerTest, ReadsAPartAfterTheSignatureAsASignaturePart) {
    // The revocation store is global, so it is cleared before the read and again afterwards to
    // keep other tests clear of this CRL.
    RevocationStore& revocations = GetRevocationStore();
    revocations.Clear();
    Read(Fixture("signed-site-third-part"));
    EXPECT_EQ(record.Messages().size(), 2u);
    // The single CRL from the third part marks the operator certificate as revoked by the
    // registrar.
    EXPECT_EQ(revocations.Count(), 1u);
    EXPECT_TRUE(revocations.IsRevokedByIssuer(FixtureCertificate("operator").Get(),
                                              FixtureCertificate("registrar").Get()));
    EXPECT_EQ(Verify(), 1u);
    revocations.Clear();
}

// A message around the fixture content and the DER signature "signed-site-sha1.p7s", its signature
// part in the transfer encoding given.
std::string MessageWithSignatureEncoded(const std::string& transferEncoding,
                                        const std::string& signatureBody) {
    // LF line ends are used throughout except the CR LF before the second boundary, which the
    // delimiter absorbs so the signed content matches the fixture.
    return "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha1; "
           "boundary=b\n\n"
           "--b\n" +
           FixtureSignedContent() +
           "\r\n--b\n"
           "Content-Type: application/pkcs7-signature\n"
           "Content-Transfer-Encoding: " +
           transferEncoding + "\n\n" + signatureBody + "\n--b--\n";
}

TEST_F(SignedMessageMakerTest, DecodesTheSignatureByItsTransferEncoding) {
    const std::string der = ReadTestPKIFile("signed-site-sha1.p7s");
    std::string base64Lines;
    const std::string base64 = Base64EncodeText(ConstData(std::string_view(der)));
    // The base64 text is wrapped into 64-character lines, each ending in LF.
    for (std::size_t at = 0; at < base64.size(); at += 64) base64Lines += base64.substr(at, 64) + "\n";
    std::string escaped;
    // Every DER byte is written as an "=XX" escape, so the quoted-printable decoder must turn each
    // escape back into one byte.
    for (unsigned char byte : der) escaped += "=" + HexEncodeText(ConstData(&byte, 1));
    const struct {
        const char* transferEncoding;
        const std::string& body;
        std::size_t signatures;
    } cases[] = {
        {"base64", base64Lines, 1},
        {"quoted-printable", escaped, 1},
        // The names are compared exactly: "Base64" is read as text lines, which are no DER.
        {"Base64", base64Lines, 0},
        {"7bit", base64Lines, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transferEncoding);
        Read(MessageWithSignatureEncoded(c.transferEncoding, c.body));
        EXPECT_EQ(content, FixtureSignedContent());
        ASSERT_EQ(record.Messages().size(), c.signatures);
        if (c.signatures != 0) {
            EXPECT_EQ(Verify(), 1u);
        }
    }
}

TEST_F(SignedMessageMakerTest, TakesNoSignatureFromAPartItCannotRead) {
    const std::string message = Fixture("signed-site-sha1");
    const std::pair<std::string, std::string> changes[] = {
        {"Content-Type: application/x-pkcs7-signature", "Content-Type: application/octet-stream"},
        // Bytes that do not decode as PKCS#7.
        {"MIIJ", "AAAA"},
    };
    for (const auto& [from, to] : changes) {
        SCOPED_TRACE(to);
        Read(ReplaceAll(message, from, to));
        EXPECT_TRUE(record.Messages().empty());
        EXPECT_THROW(Verify(), NoVerifiedSignature);
    }
}

TEST_F(SignedMessageMakerTest, RefusesAMessageThatIsNotMultipartSigned) {
    const std::string message = Fixture("signed-site-sha1");
    const std::vector<std::string> contentTypes = {"multipart/mixed; " + BoundaryParameter(message),
                                                   "text/plain", "application/pkcs7-signature"};
    for (const std::string& contentType : contentTypes) {
        SCOPED_TRACE(contentType);
        // A content type other than multipart/signed makes Read itself throw, before any
        // verification.
        EXPECT_THROW(Read(WithContentType(message, contentType)), NotASignedMessage);
    }
    try {
        Read("Subject: no content type\n\nbody\n");
        ADD_FAILURE() << "accepted";
    } catch (const NoVerifiedSignature& refusal) {
        EXPECT_STREQ(refusal.what(), "class NotASignedMessage");
    }
}

// One maker reads one message after another: each starts the record and the parts afresh.
TEST_F(SignedMessageMakerTest, StartsEachMessageAfresh) {
    Read(Fixture("signed-site-sha1"));
    EXPECT_EQ(record.Matches().size(), 1u);
    // After a different message, record and content hold only that message's signature and text.
    Read(Fixture("signed-other-content"));
    EXPECT_EQ(record.Messages().size(), 1u);
    EXPECT_EQ(content, ReadTestPKIFile("other-content.txt"));
    EXPECT_EQ(record.Matches().size(), 1u);
    Read(Fixture("signed-site-md5"));
    EXPECT_EQ(record.Messages().size(), 1u);
    EXPECT_EQ(Verify(), 1u);
}

// Checks that one signature part may reach kMaximumSignatureBytes, that any byte past it is
// refused, and that the next part is read as usual.
TEST(PKCS7SignatureMaker, RefusesASignaturePartBeyondItsLimit) {
    InitializeOpenSSL(false);
    SignatureVerification record;
    PKCS7SignatureMaker maker;
    maker.Init(record);
    // A mebibyte of 0x30 bytes; whole mebibytes are sent until the running total reaches the
    // limit.
    const std::string megabyte(1024 * 1024, '\x30');
    const ConstData oneByte(std::string_view(megabyte).substr(0, 1));
    auto beginWithLimitSent = [&] {
        maker.Begin();
        for (std::size_t sent = 0; sent < PKCS7SignatureMaker::kMaximumSignatureBytes;
             sent += megabyte.size())
            maker.Receive(ConstData(std::string_view(megabyte)));
    };
    // Exactly the limit is taken (and, being no DER, dropped at End).
    beginWithLimitSent();
    // The limit is accepted, but the bytes are no PKCS#7 and are dropped at End.
    maker.End();
    // One byte more is refused, and so is the rest of that part.
    beginWithLimitSent();
    EXPECT_THROW(maker.Receive(oneByte), SignatureTooLarge);
    // Once refused, every further byte of that part is refused too.
    EXPECT_THROW(maker.Receive(oneByte), SignatureTooLarge);
    maker.End();
    EXPECT_TRUE(record.Messages().empty());
    // The next part is read as usual.
    const std::string der = ReadTestPKIFile("signed-site-sha1.p7s");
    // A new Begin clears the refusal, so a valid DER signature after it yields one message.
    maker.Begin();
    maker.Receive(ConstData(std::string_view(der)));
    maker.End();
    EXPECT_EQ(record.Messages().size(), 1u);
}

}  // namespace
