// The rights checks of the security context and its privileged mode.
#include "secctx/SecContext.h"

#include "platform/Guard.h"
#include "platform/WideString.h"
#include "secctx/ACLVocabulary.h"

#include <climits>

namespace zel {

namespace {

// These are the class names that RegisterContainer counts; any other class name leaves the
// counters untouched.
constexpr const char* DBDOContainersClass = "TDBDOContainers";
constexpr const char* DOContainerClass = "TDOContainer";

// Store modes of the object checks.
constexpr int32_t ModeWhole = 2;
// MayAppend, MayDelete, MayAuthor2 and MayWrite2 pass ModePart, while MayAuthor, MayRedline and
// MayWrite pass ModeWhole.
constexpr int32_t ModePart = 1;

bool IsGroup(uint32_t gid, int32_t group)
{
    return GroupOfGID(gid) == group;
}

// The class name a host object tells through IClassName; empty when it tells none.
std::string ClassNameOf(IUnknown* object)
{
    ComPtr<IClassName> named;
    // A failed query (a negative HRESULT) or a null result counts as no name.
    if (object->QueryInterface(IClassName::iid, reinterpret_cast<void**>(named.Put())) < 0 || !named)
        return std::string();
    TBStr name;
    named->GetClassName(name.Put());
    return name.Str();
}

}  // namespace

// The steps every check begins with: privileged mode answers with anonymity; the anonymous
// identity is denied. -1 when the check goes on.
int32_t TSecurityCtx::CommonCheck() const
{
    // In privileged mode a non-anonymous identity is granted without further tests. The anonymous
    // identity is denied whether the context is privileged or not.
    const int32_t anonymous = Anonymous() ? SEC_DENIED : SEC_GRANTED;
    if (FPrivileged || Anonymous())
        return anonymous;
    // Any negative value means the check continues; callers test common >= 0.
    return -1;
}

int32_t TSecurityCtx::IdentityCheck()
{
    // The uid, gid and hostData arguments play no part: any non-anonymous identity, privileged or
    // not, is granted.
    const int32_t common = CommonCheck();
    return common >= 0 ? common : SEC_GRANTED;
}

int32_t TSecurityCtx::ObjectCheck(const char* method, uint32_t uid, uint32_t gid, int32_t hostData, TStoreCheck check,
                                  int32_t mode)
{
    const int32_t common = CommonCheck();
    if (common >= 0)
        return common;
    // The owner itself, matched on both the UID and the exact GID, needs no store lookup.
    if (uid == FIdentity.UID && gid == FIdentity.GID)
        return SEC_GRANTED;
    // Objects owned in the open group are granted to every non-anonymous identity.
    if (IsGroup(gid, OpenGroup))
        return SEC_GRANTED;
    return Guarded(SecReport(method), SEC_DENIED, [&] {
        // The store, not RelationOf, decides the relation class that the store check receives.
        const TACRelation relation = FACLRep->GetRelation(static_cast<int32_t>(uid), gid);
        const std::u16string name = Utf8ToUtf16(FIdentity.UName);
        const std::u16string password = Utf8ToUtf16(FIdentity.Password);
        // Calls the store method that the macro chose through the member pointer, passing the
        // current name and password as UTF-16.
        const int32_t r = (FACLRep.Get()->*check)(relation, name.c_str(), password.c_str(), mode, hostData);
        // An inconsistent store (-2) denies as well.
        return r == 0 ? SEC_GRANTED : SEC_DENIED;
    });
}

// The identity checks all share IdentityCheck and ignore their arguments.
#define ZEL_SEC_IDENTITY_CHECK(Method)                        \
    int32_t TSecurityCtx::Method(uint32_t, uint32_t, int32_t) \
    {                                                         \
        return IdentityCheck();                               \
    }

ZEL_SEC_IDENTITY_CHECK(CheckAccess)
ZEL_SEC_IDENTITY_CHECK(CheckAccess2)
ZEL_SEC_IDENTITY_CHECK(CheckAccess3)
ZEL_SEC_IDENTITY_CHECK(CheckIdentity)
ZEL_SEC_IDENTITY_CHECK(CheckIdentity2)
#undef ZEL_SEC_IDENTITY_CHECK

#define ZEL_SEC_OBJECT_CHECK(Method, StoreCheck, Mode)                               \
    int32_t TSecurityCtx::Method(uint32_t uid, uint32_t gid, int32_t hostData)       \
    {                                                                                \
        return ObjectCheck(#Method, uid, gid, hostData, &IACLRep::StoreCheck, Mode); \
    }

ZEL_SEC_OBJECT_CHECK(MayAuthor, CheckAuthor, ModeWhole)
ZEL_SEC_OBJECT_CHECK(MayRedline, CheckRedline, ModeWhole)
ZEL_SEC_OBJECT_CHECK(MayWrite, CheckWrite, ModeWhole)
ZEL_SEC_OBJECT_CHECK(MayAppend, CheckAppend, ModePart)
ZEL_SEC_OBJECT_CHECK(MayDelete, CheckDelete, ModePart)
ZEL_SEC_OBJECT_CHECK(MayAuthor2, CheckAuthor, ModePart)
ZEL_SEC_OBJECT_CHECK(MayWrite2, CheckWrite, ModePart)
#undef ZEL_SEC_OBJECT_CHECK

int32_t TSecurityCtx::RegisterContainer(IUnknown* object, bool add)
{
    // If the body fails, the answer follows the privileged state as it stood before the call.
    return Guarded(SecReport("RegisterContainer"), FPrivileged ? SEC_GRANTED : SEC_DENIED, [&] {
        // A null object ends privileged mode and zeroes both counters.
        if (!object) {
            FPrivileged = false;
            FDBDOContainersCount = 0;
            FDOContainerCount = 0;
            return SEC_DENIED;
        }
        const std::string name = ClassNameOf(object);
        // Any other class name picks no counter, so the counts stay as they are and only the
        // privileged state is recomputed.
        int32_t* counter = name == DBDOContainersClass ? &FDBDOContainersCount
                           : name == DOContainerClass  ? &FDOContainerCount
                                                       : nullptr;
        // The counts stop at INT32_MAX and never go below zero, so a removal without a matching
        // registration is ignored.
        if (counter && add && *counter < INT32_MAX)
            ++*counter;
        else if (counter && !add && *counter > 0)
            --*counter;
        // The context stays privileged while either class has a registration left. E.g. adding one
        // TDBDOContainers makes the count 1 and grants; removing it again makes the count 0 and
        // denies.
        FPrivileged = FDBDOContainersCount != 0 || FDOContainerCount != 0;
        return FPrivileged ? SEC_GRANTED : SEC_DENIED;
    });
}

}  // namespace zel
