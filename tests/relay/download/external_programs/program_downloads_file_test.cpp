#include "relay/download/external_programs/program_downloads_file.h"

#include <gtest/gtest.h>

#include "base/numerals.h"
#include "relay/download/download_test_support.h"

TEST(ProgramDownloadsFile, ListsEachDownloadWithItsNullsInOrder) {
    const ProgramDownloads downloads = {
        {0,
         {DownloadRequestTarget::Dynamic(12, FilledDigest(0xab), 5000, "test://a/b"), FileLocation("/d/1")}},
        {7, {DownloadRequestTarget::Indexed(12, 2, "test://c?d=\"e\""), FileLocation("/d/2")}},
    };
    // The downloads are written in the list's order under their given ids, 0 and 7; the dynamic
    // target's digest appears as lower-case hex and its size as a number.
    EXPECT_EQ(ProgramDownloadsFileText(1700000000, FileLocation("/srv/Mirror Server/inbox"), downloads),
              "{\n"
              "  \"id\" : 1700000000, \n"
              "  \"inbox\" : \"\\u002Fsrv\\u002FMirror Server\\u002Finbox\", \n"
              "  \"downloads\" : \n"
              "    [\n"
              "\n"
              "        {\n"
              "          \"id\" : 0, \n"
              "          \"file\" : \"\\u002Fd\\u002F1\", \n"
              "          \"url\" : \"test:\\u002F\\u002Fa\\u002Fb\", \n"
              "          \"sha1\" : \"abababababababababababababababababababab\", \n"
              "          \"size\" : 5000\n"
              "        }, \n"
              "        {\n"
              "          \"id\" : 7, \n"
              "          \"file\" : \"\\u002Fd\\u002F2\", \n"
              "          \"url\" : \"test:\\u002F\\u002Fc?d=\\\"e\\\"\", \n"
              "          \"sha1\" : null, \n"
              "          \"size\" : null\n"
              "        }\n"
              "    ]\n"
              "}");
}

TEST(ProgramDownloadsFile, RefusesNumbersAJSONIntegerCannotCarry) {
    const ProgramDownloads huge = {
        {0,
         {DownloadRequestTarget::Dynamic(1, FilledDigest(1), 1ull << 63, "test://a"), FileLocation("/d")}}};
    // A download size of 2^63 cannot be written.
    EXPECT_THROW(ProgramDownloadsFileText(1, FileLocation("/i"), huge), NumeralTooLarge);
    // Nor can a process id of 2^63, even with no downloads; 2^63 - 1 is the largest accepted.
    EXPECT_THROW(ProgramDownloadsFileText(1ull << 63, FileLocation("/i"), {}), NumeralTooLarge);
    EXPECT_NO_THROW(ProgramDownloadsFileText((1ull << 63) - 1, FileLocation("/i"), {}));
}
