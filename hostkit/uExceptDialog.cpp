#include "hostkit/uExceptDialog.h"

#include "foundation/BIXUserSys.h"
#include "foundation/LogBook.h"
#include "hostkit/ZelApplication.h"
#include "platform/CpuId.h"
#include "platform/Process.h"
#include "platform/ThrowSite.h"

#include <cxxabi.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>

namespace zel {

namespace {

const char RULE_LINE[] = "-----------------------------------";

std::mutex gStartLock;
int gStartCount = 0;
std::terminate_handler gPreviousHandler = nullptr;

std::string ClassName(const std::exception& e)
{
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                      &std::free);
    return status == 0 && plain ? plain.get() : mangled;
}

}  // namespace

void TExceptHandler::ReportException(QObject* sender, const std::exception* e)
{
    ReportExceptionAt(sender, e, nullptr);
}

void TExceptHandler::ReportExceptionAt(QObject*, const std::exception* e, const void* address)
{
    // The texts go in as they are: a message may hold '%' or '\' and must not be taken as
    // a format.
    LogWriteLine(RULE_LINE);
    LogWriteLine("- Exception");
    LogWriteLine("- Module   : " + ThisModuleFile());
    if (e) {
        LogWriteLine(std::string("- Message  : ") + e->what());
        LogWriteLine("- Class    : " + ClassName(*e));
    }
    char text[160];
    std::snprintf(text, sizeof text, "- Address  : %0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)),
                  reinterpret_cast<uintptr_t>(address));
    LogWriteLine(text);
    TOsVersion os;
    GetOsVersionInfo(os);
    std::snprintf(text, sizeof text, "- System   : %s, Version: %u.%u, Build: %X, \"%s\"", GetOsName(os).c_str(),
                  os.Major, os.Minor, os.Build, GetOsServicePack().c_str());
    LogWriteLine(text);
    // Processor 0 may lie outside the process's processor set (containers).
    TProcessorInfo cpu;
    GetProcessorInfo(static_cast<uint8_t>(FirstAllowedProcessor()), cpu);
    LogWriteLine("- Processor: " + cpu.Name + ", Vendor: " + cpu.Vendor + ", ID: " + cpu.IdText);
    LogWriteLine(RULE_LINE);
}

void ExceptProcHook()
{
    // Taken before anything else runs on this stack: the throwing frames are still there.
    const void* address = ThrowSiteAddress();
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            TExceptHandler::ReportExceptionAt(nullptr, &e, address);
        } catch (...) {
            TExceptHandler::ReportExceptionAt(nullptr, nullptr, address);
        }
    } else {
        TExceptHandler::ReportExceptionAt(nullptr, nullptr, address);
    }
    if (gPreviousHandler && gPreviousHandler != &ExceptProcHook)
        gPreviousHandler();
    std::abort();
}

void ExceptReporterStart()
{
    std::lock_guard<std::mutex> lock(gStartLock);
    if (gStartCount++ != 0)
        return;
    // This platform shows no box for fatal run-time errors, so there is nothing to switch off.
    gPreviousHandler = std::set_terminate(&ExceptProcHook);
    TZelApplication::SetOnException(&TExceptHandler::ReportException);
}

void ExceptReporterEnd()
{
    std::lock_guard<std::mutex> lock(gStartLock);
    if (gStartCount == 0 || --gStartCount != 0)
        return;
    // The terminate handler stays: an exception during the rest of the shutdown is still
    // reported.
    if (TZelApplication::OnException() == &TExceptHandler::ReportException)
        TZelApplication::SetOnException(nullptr);
}

}  // namespace zel
