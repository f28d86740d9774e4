// The exported entry points of "CORVENNA.DLL". Each checks its arguments, hands the work to the
// SAM binding, the field map or the record loop, and answers with a 16-bit status. Failures the
// SAMs report through ERRORHANDLERTM, and those the manager meets itself, go to its log.
#include <cstring>
#include <new>
#include <string>

#include "platform/corvenna/field_map.h"
#include "platform/corvenna/reconcile.h"
#include "platform/corvenna/sam_binding.h"
#include "platform/interfaces/message_lookup.h"

using namespace qm;
using namespace qm::corvenna;

namespace {

// State the entry points share between calls. A failing call or a file report leaves its names
// here and GETMESSAGETM reads them later, so a caller must fetch the text before another failure
// overwrites them.
struct Context {
  TmINSTDef* instance = nullptr;
  HMODULE messages = nullptr;
  std::string lastFile;        // the file of the last report about a file (%3)
  std::string lastTranslator;  // the translator of the last failing call (%1)
};

// A function-local static is built on first use, so no entry point depends on the order in which
// globals are initialised.
Context& C() {
  static Context context;
  return context;
}

// Passes the status through unchanged, so a call can be wrapped directly in a return. Zero logs
// nothing and keeps the earlier translator name.
Status Failed(Status status, const SamModule& sam, const char* what) {
  if (status) {
    // The format name is known only once NoteFormatName has stored one. Until then the file name
    // up to its first dot stands in, so "ABC.DLL" gives "ABC".
    C().lastTranslator =
        sam.formatName.empty() ? std::string(sam.fileName, std::strcspn(sam.fileName, ".")) : sam.formatName;
    LogLine(std::to_string(status) + " step=" + what + " of " + sam.fileName);
  }
  return status;
}

// The format name of the last record a SAM appended to the format block.
void NoteFormatName(SamModule* sam, HGLOBAL block) {
  // The block starts with a 32-bit byte count, followed by that many bytes of records. The newest
  // record therefore ends at 4 + count; with two records of size S the copy below starts at 4 + S.
  auto* bytes = static_cast<const uint8_t*>(block ? GlobalLock(block) : nullptr);
  if (!bytes) return;
  uint32_t count = 0;
  std::memcpy(&count, bytes, sizeof count);
  // Rejects a count too small for one record, or one reaching past the allocation. The SAM's
  // earlier name then stays.
  if (count >= sizeof(SamFormatDef) && count <= GlobalSize(block) - sizeof count) {
    SamFormatDef record;
    std::memcpy(&record, bytes + sizeof count + count - sizeof record, sizeof record);
    // The name may fill its whole array without a NUL, hence the bounded length.
    sam->formatName.assign(record.name, strnlen(record.name, sizeof record.name));
  }
  GlobalUnlock(block);
}

// The search resumes behind the inserted value. Starting again at the same place would loop
// forever when a value contains its own placeholder, as with "%1" replaced by "a%1".
void Replace(std::string* text, const std::string& placeholder, const std::string& value) {
  for (size_t at = text->find(placeholder); at != std::string::npos;
       at = text->find(placeholder, at + value.size()))
    text->replace(at, placeholder.size(), value);
}

}  // namespace

QM_EXPORT Status INITIALTM(TmINSTDef* instance) {
  if (!instance) return kTmInvalidParameters;
  C().instance = instance;
  return kOk;
}

// The caller's error-handling request (192): nothing to set up in this manager.
QM_EXPORT Status HANDLEERRORTM(int32_t, uint32_t, uint32_t, uint32_t) { return kOk; }

// The SAMs are called in turn with the same block handle, and the first failure ends the loop, so
// SAMs after it are not asked.
QM_EXPORT Status GETFORMATSTM(uint32_t, HGLOBAL* block) {
  return Guarded([&]() -> Status {
    if (!block) return kTmInvalidParameters;
    std::vector<SamModule*> sams = AvailableSams();
    if (sams.empty()) return kSamNotLoaded;
    for (SamModule* sam : sams) {
      auto getFormats = Entry<SamGetFormats>(*sam, "GETFORMATSSAM");
      if (!getFormats) return Failed(kEntryPointNotFound, *sam, "GETFORMATSSAM");
      if (Status status = getFormats(&sam->formatInstance, 0, block))
        return Failed(status, *sam, "format list");
      // Must run right after this SAM's own call, while its record is still the last one. The
      // handle is read anew through the pointer because the SAM was given the means to change it.
      NoteFormatName(sam, *block);
    }
    return kOk;
  });
}

// An unknown kind or a missing entry point is returned without a log line and leaves the
// translator name alone; only the SAM's own failure passes through Failed.
QM_EXPORT Status GETFORMATDESCTM(uint32_t kind, char* text, uint32_t size) {
  SamModule* sam = nullptr;
  if (Status status = FindSam(kind, &sam)) return status;
  auto entry = Entry<SamGetFormatDesc>(*sam, "GETFORMATDESCSAM");
  if (!entry) return kEntryPointNotFound;
  return Failed(entry(&sam->formatInstance, 0, text, size), *sam, "format description");
}

QM_EXPORT Status GETDEFAULTFILETM(uint32_t kind, char* path, uint32_t pathSize, char* text,
                                  uint32_t textSize) {
  SamModule* sam = nullptr;
  if (Status status = FindSam(kind, &sam)) return status;
  auto entry = Entry<SamGetDefaultFile>(*sam, "GETDEFAULTFILESAM");
  if (!entry) return kEntryPointNotFound;
  return Failed(entry(&sam->formatInstance, 0, path, pathSize, text, textSize), *sam, "default file");
}

// The SAM's answer goes back as it is, not through Failed, so a non-zero answer is neither logged
// nor remembered as a failure. The text pointer travels as an integer.
QM_EXPORT Status SENDMSGTM(uint32_t kind, uint32_t message, int32_t a, const char* text, uint32_t b) {
  SamModule* sam = nullptr;
  if (Status status = FindSam(kind, &sam)) return status;
  auto entry = Entry<SamSendMessage>(*sam, "SENDMSGSAM");
  if (!entry) return kEntryPointNotFound;
  return entry(&sam->formatInstance, kind, message, a, reinterpret_cast<intptr_t>(text), b);
}

QM_EXPORT Status CONNECTTM(uint32_t formatCode, uint32_t* connection) {
  return Guarded([&]() -> Status {
    if (!connection) return kTmInvalidParameters;
    SamModule* sam = nullptr;
    if (Status status = FindSam(formatCode, &sam)) return status;
    auto connect = Entry<SamPlain>(*sam, "CONNECTSAM");
    if (!connect) return Failed(kEntryPointNotFound, *sam, "CONNECTSAM");
    // The connection has to exist before the SAM is asked, because CONNECTSAM works on its
    // instance. A refusal drops it again, and the caller's id is written only on success.
    SamConnection* made = NewConnection(sam);
    if (Status status = connect(made->instance.get())) {
      DropConnection(made->id);
      return Failed(status, *sam, "connect");
    }
    *connection = made->id;
    return kOk;
  });
}

// Needs an id from CONNECTTM that has not been disconnected yet, since the request runs on that
// connection's instance.
QM_EXPORT Status GETCONTENTTM(uint32_t connection, _getContentDef* request) {
  if (!request) return kTmInvalidParameters;
  SamConnection* made = FindConnection(connection);
  if (!made) return kTmInvalidSamReference;
  auto entry = Entry<SamGetContent>(*made->sam, "GETCONTENTSAM");
  if (!entry) return kEntryPointNotFound;
  return Failed(entry(made->instance.get(), request), *made->sam, "file content");
}

QM_EXPORT Status GETFIELDMAPTM(TmFieldMapDef* record) {
  return Guarded([&] { return GetFieldMap(record); });
}
QM_EXPORT Status DOFIELDMAPTM(TmFieldMapDef* record) {
  return Guarded([&] { return DoFieldMap(record); });
}
QM_EXPORT Status SAVEFIELDMAPTM(TmFieldMapDef* record) {
  return Guarded([&] { return SaveFieldMap(record); });
}

QM_EXPORT Status RECONCILETM(int32_t mode, fileObject* source, fileObject* target, TmFieldMapDef* record,
                             TmStatusCallback callback, const char* /*literal*/) {
  return Guarded([&]() -> Status {
    Status status = Reconcile(mode, source, target, record, callback);
    if (status) {
      // Whichever side failed, the source's format name is the one remembered. Without a connected
      // source the earlier name stays.
      SamConnection* side = source ? FindConnection(source->connection) : nullptr;
      if (side) C().lastTranslator = side->sam->formatName;
    }
    return status;
  });
}

QM_EXPORT Status DISCONNECTTM(uint32_t connection) {
  return Guarded([&]() -> Status {
    SamConnection* made = FindConnection(connection);
    if (!made) return kTmInvalidSamReference;
    auto disconnect = Entry<SamPlain>(*made->sam, "DISCONNECTSAM");
    // The status is worked out first because it still uses the connection. The drop then happens
    // whatever the SAM answered, so the id is finished even when an error is returned.
    Status status =
        disconnect ? Failed(disconnect(made->instance.get()), *made->sam, "disconnect") : kEntryPointNotFound;
    DropConnection(connection);
    return status;
  });
}

// The library handle must be freed before the context is replaced, since the reset clears it. A
// later GETMESSAGETM simply loads the library again.
QM_EXPORT Status TERMINATETM() {
  ForgetFieldMap();
  ReleaseSams();
  if (C().messages) FreeLibrary(C().messages);
  C() = Context{};
  return kOk;
}

// The text of a status from the message library, its placeholders filled: %1 the translator,
// %2 no step phrase, %3 the file of the last report, %4 and %5 the number.
QM_EXPORT Status GETMESSAGETM(int32_t status, char* buffer, int32_t size) {
  return Guarded([&]() -> Status {
    if (!buffer || size < 1) return kTmInvalidParameters;
    // Gives the caller an empty string even if the lookup below fails.
    buffer[0] = '\0';
    // Loaded at the first request and kept until TERMINATETM.
    if (!C().messages) C().messages = messages::LoadMessageLibrary(OwnFolder());
    std::string text;
    if (!messages::LoadErrorText(C().messages, status, &text)) {
      LogLine(std::to_string(kTmNoMessageLibrary) + " step=loading Fennick.dll");
      return kTmNoMessageLibrary;
    }
    Replace(&text, "%1", C().lastTranslator);
    Replace(&text, "%2", "");
    Replace(&text, "%3", C().lastFile);
    Replace(&text, "%4", std::to_string(status));
    Replace(&text, "%5", std::to_string(status));
    // The size includes the closing NUL: a 25-character text in a buffer of 10 is cut to 9
    // characters with the NUL at index 9. The check for a size below 1 keeps the subtraction from
    // wrapping.
    size_t length = std::min(text.size(), size_t(size) - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return kOk;
  });
}

QM_EXPORT Status ERRORHANDLERTM(TmErrorDef* report) {
  return Guarded([&]() -> Status {
    if (!report) return kTmInvalidParameters;
    // Only a file report carries a path pointer in its first value; for other kinds that value
    // must not be read as text.
    const char* file =
        report->kind == kReportFile ? reinterpret_cast<const char*>(report->values[0]) : nullptr;
    // The path is copied, so it need not outlive the call. Reports of other kinds leave the
    // earlier file in place for %3.
    if (file) C().lastFile = file;
    LogLine(std::to_string(report->status) + " kind=" + std::to_string(report->kind) + " system=" +
            std::to_string(report->systemError) + " source=" + (report->source ? report->source : "") +
            " line=" + std::to_string(report->line) + " file=" + (file ? file : ""));
    return kOk;
  });
}
