/*
 * Writes the download report as an indented XML document, once, into two strings at the same time.
 * ReportWriter walks the actions, their downloads, and each download's target and state. It emits
 * one element per field through a few helpers that escape text and drop absent optionals.
 * WriteXMLDownloadReport chains the XML writer to an encoding stage and a tee. One end of the tee
 * collects the plain bytes; the other collects the compressed ones through a zlib compressor.
 */
#include "relay/download/serving/xml_download_report.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "formats/text_encodings.h"
#include "formats/utf8_text.h"
#include "formats/xml_text_writer.h"
#include "formats/zlib_filter.h"
#include "foundation/data_stages.h"
#include "foundation/time_text.h"

namespace {

class ReportWriter {
  public:
    explicit ReportWriter(XMLTextWriter& xml) : m_xml(xml) {}

    void WriteAction(const ActionDownload& action) {
        m_xml.StartElement("ActionDownload");
        Number("ActionID", action.actionID);
        Text("State", DownloadMirrorActionStatusName(action.state));
        // Error is written for every action, as an empty element when there is no message.
        NetworkText("Error", action.error);
        Number("IsActive", action.isActive ? 1 : 0);
        Time("Date", action.date);
        for (const DownloadReportEntry& entry : action.downloads) WriteEntry(entry);
        m_xml.EndElement();
    }

  private:
    void WriteEntry(const DownloadReportEntry& entry) {
        m_xml.StartElement("Downloads");
        WriteTarget(entry.target);
        WriteStatus(entry.status);
        Number("Available", entry.available ? 1 : 0);
        OptionalNumber("BytesDownloaded", entry.bytesDownloaded);
        OptionalNumber("TotalBytes", entry.totalBytes);
        // Written only when set.
        if (entry.minutesToNextRetry) Text("MinutesToNextRetry", std::to_string(*entry.minutesToNextRetry));
        Number("RetryLimit", entry.retryLimit);
        m_xml.EndElement();
    }

    void WriteTarget(const DownloadRequestTarget& target) {
        m_xml.StartElement("DownloadRequestTarget");
        OptionalNumber("ActionID", target.GetActionID());
        OptionalNumber("Index", target.GetIndex());
        if (target.GetSha1()) Text("Hash", target.GetSha1()->ToHex());
        OptionalNumber("Size", target.GetSize());
        if (target.GetURL()) NetworkText("URL", *target.GetURL());
        m_xml.EndElement();
    }

    void WriteStatus(const DownloadStateRecord& status) {
        m_xml.StartElement("Status");
        Text("State", DownloadStateName(status.status));
        Time("Timestamp", status.lastUpdate);
        Number("RetryCount", status.retryCount);
        // The Error element and its two children appear only for a download that has a recorded
        // error.
        if (status.error) {
            m_xml.StartElement("Error");
            Text("ErrorCode", DownloadErrorKindName(status.error->kind));
            NetworkText("ErrorString", status.error->message);
            m_xml.EndElement();
        }
        m_xml.EndElement();
    }

    void Text(const char* name, std::string_view text) {
        m_xml.StartElement(name);
        m_xml.WriteEscapedText(ConstData(text));
        m_xml.EndElement();
    }
    void NetworkText(const char* name, std::string_view text) {
        // Unsafe characters are replaced before the XML escaping, so a stray control byte from a
        // server becomes text the document can hold.
        Text(name, ReplaceUnsafeCharacters(ConstData(text)));
    }
    // Flags and counts of every width go through std::uint64_t, so true is written as 1.
    void Number(const char* name, std::uint64_t value) { Text(name, std::to_string(value)); }
    template <class Value>
    void OptionalNumber(const char* name, const std::optional<Value>& value) {
        if (value) Number(name, *value);
    }
    // Uses a default TimeZoneOffset, where the HTML report passes the local one, so the two
    // reports can show different clock times for one date.
    void Time(const char* name, TimeValue time) { Text(name, FormatTimeText(time, TimeZoneOffset()).View()); }

    XMLTextWriter& m_xml;
};

}  // namespace

// One pass through a tee: the document's bytes go to the plain text and, through zlib, to the
// compressed one.
XMLDownloadReport WriteXMLDownloadReport(const std::vector<ActionDownload>& actions) {
    XMLDownloadReport report;
    StringReceiver plain(report.plain);
    StringReceiver compressedBytes(report.compressed);
    ZlibCompressingDataMaker compressor;
    compressor.set(compressedBytes);
    DataTee2 tee;
    tee.SetTargets(plain, compressor);
    // Data flows from xml to bytes to tee, then to plain and to compressor, and from compressor to
    // compressedBytes. Each stage is declared after the ones it feeds, so none refers to a stage
    // not yet built.
    TextEncodingDataRemover bytes(&tee);

    XMLTextWriter xml(bytes, XMLLayout::Indented);
    xml.WriteDeclaration(false);
    xml.StartElement("DownloadReport");
    ReportWriter writer(xml);
    for (const ActionDownload& action : actions) writer.WriteAction(action);
    xml.Finish();
    return report;
}

XMLDownloadReport BuildXMLDownloadReport(const DownloadSettingsProvider& settings, Event& stopEvent) {
    return WriteXMLDownloadReport(BuildActionDownloads(settings, stopEvent));
}
