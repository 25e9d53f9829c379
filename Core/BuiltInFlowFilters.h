#pragma once

#include "Core/CommonFlowFilter.h"
#include "Core/FlowClassification.h"

namespace wendax {

// Flows whose URL text contains `substring`, ignoring case. Made by the search field.
class UrlSubStringFilterResult final : public CommonFlowFilter {
    Q_OBJECT
public:
    UrlSubStringFilterResult(Key key, const QString& substring)
        : CommonFlowFilter(key), m_substring(substring) {}
    const QString& substring() const { return m_substring; }
    Flow::Status activeStatus() const override { return Flow::Status::requestHeaders; }
    bool filter(const Flow& flow) const override;

private:
    const QString m_substring;
};

class ProtocolFilter final : public CommonFlowFilter {
    Q_OBJECT
public:
    ProtocolFilter(Key key, FlowProtocol protocol) : CommonFlowFilter(key), m_protocol(protocol) {}
    FlowProtocol flowProtocol() const { return m_protocol; }
    Flow::Status activeStatus() const override { return Flow::Status::requestHeaders; }
    bool filter(const Flow& flow) const override { return protocolOfFlow(flow) == m_protocol; }

private:
    const FlowProtocol m_protocol;
};

// Judged once the response head is known; a flow without a response never passes.
class FileTypeFilter final : public CommonFlowFilter {
    Q_OBJECT
public:
    FileTypeFilter(Key key, FileType fileType) : CommonFlowFilter(key), m_fileType(fileType) {}
    FileType fileType() const { return m_fileType; }
    Flow::Status activeStatus() const override { return Flow::Status::responseHeaders; }
    bool filter(const Flow& flow) const override;

private:
    const FileType m_fileType;
};

// Flows opened from a file (restored ones do not count) when `isImported`, others otherwise.
class ImportedFilter final : public CommonFlowFilter {
    Q_OBJECT
public:
    ImportedFilter(Key key, bool isImported) : CommonFlowFilter(key), m_isImported(isImported) {}
    bool isImported() const { return m_isImported; }
    Flow::Status activeStatus() const override { return Flow::Status::requestHeaders; }
    bool filter(const Flow& flow) const override;

private:
    const bool m_isImported;
};

} // namespace wendax
