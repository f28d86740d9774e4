// The guard every SAM operation runs in: each class-library exception is logged with the
// operation's name and its details and ends the operation with its failure status; a structured
// exception is logged and passed on to the caller, whose crash report takes it.
#pragma once

#include <string>

#include "foundation/crash_report.h"
#include "foundation/status.h"
#include "platform/classlib/exceptions.h"
#include "samplugins/desktopstore/store/store_log.h"

namespace qm {

inline void LogErrorText(CException* e) {
  char text[257] = {};
  if (e->GetErrorMessage(text, sizeof text)) TraceLog(text);
}

// Runs |body| for the operation |operation| ("connectSAM"); |failure| ends an operation an
// exception cut short.
template <typename Body>
Status SamExceptionNet(const char* operation, Status failure, Body&& body) {
  const std::string name = std::string("COLSam::") + operation + "()";
  auto header = [&](const char* text) {
    TraceLog(text);
    TraceLog(name);
  };
  try {
    return body();
  } catch (CMemoryException* e) {
    header("Caught CMemoryException in \n");
    LogErrorText(e);
    e->Delete();
  } catch (CFileException* e) {
    header("Caught CFileException in \n");
    TraceLogFormat("m_cause = 0x%08lX\n", uint32_t(e->m_cause));
    TraceLogString("m_strFileName = %s\n", e->m_strFileName.c_str());
    LogErrorText(e);
    e->Delete();
  } catch (CResourceException* e) {
    header("Caught CResourceException in \n");
    LogErrorText(e);
    e->Delete();
  } catch (COleDispatchException* e) {
    header("Caught COleDispatchException in \n");
    TraceLogFormat("\n m_scError = 0x%08lX\n", uint32_t(e->m_scError));
    LogErrorText(e);
    e->Delete();
  } catch (COleException* e) {
    header("Caught COleException in \n");
    TraceLogFormat("\n m_sc = 0x%08lX\n", uint32_t(e->m_sc));
    LogErrorText(e);
    e->Delete();
  } catch (CArchiveException* e) {
    header("Caught CArchiveException in \n");
    TraceLogFormat("\n m_cause = 0x%08lX\n", uint32_t(e->m_cause));
    LogErrorText(e);
    e->Delete();
  } catch (CUserException* e) {
    header("Caught CUserException in \n");
    LogErrorText(e);
    e->Delete();
  } catch (CDBException* e) {
    header("Caught CDBException in \n");
    TraceLogFormat("\n m_nRetCode = %d\n", uint32_t(e->m_nRetCode));
    TraceLog("\n m_strError = " + e->m_strError + "\n");
    TraceLog("\n m_strStateNativeOrigin = " + e->m_strStateNativeOrigin + "\n");
    LogErrorText(e);
    e->Delete();
  } catch (CDaoException* e) {
    header("Caught CDaoException in \n");
    TraceLogFormat("\n m_scode = %d\n", uint32_t(e->m_scode));
    TraceLogFormat("\n m_nAfxDaoError = %d\n", uint32_t(e->m_nAfxDaoError));
    LogErrorText(e);
    e->Delete();
  } catch (CSEException* e) {
    header("Relaying CSEException in \n");
    TraceLogFormat("\n m_exception_code = 0x%08lX\n", uint32_t(e->m_code));
    throw;
  } catch (CException* e) {
    header("Caught CException in \n");
    LogErrorText(e);
    e->Delete();
  } catch (...) {
    header("Caught unknown exception in \n");
  }
  return failure;
}

}  // namespace qm
