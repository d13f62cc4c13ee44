// The rights dump: every record of the store as a readable table text, for diagnosis.
#include "foundation/BIXFileStream.h"
#include "foundation/BIXString.h"
#include "platform/WideString.h"
#include "secctx/ACLGuard.h"
#include "secctx/ACLRep.h"

namespace zel {

namespace {

std::string GidText(uint32_t gid)
{
    return FormatEx("%s %.6d %d", std::to_string(gid).substr(0, 1), GroupOfGID(gid), SubgroupOfGID(gid));
}

int32_t Signed(uint32_t value)
{
    return static_cast<int32_t>(value);
}

}  // namespace

std::string TACLRep::DumpText() const
{
    std::string text;
    text += FormatEx("%s\\n", "1.0.0.0");
    text += FormatEx("%d\\n", Signed(FNextLink));

    text +=
        FormatEx("== Typ 0 records (global rights)==================================================== count:%.4d\\n",
                 HiveCount());
    text +=
        FormatEx("|  RT      |  UID     |  GID       |          ACB          | LicenseeName | Autor   | Comment |\\n");
    text +=
        FormatEx("|          |          |            |O     G     SG    F    |              |         |         |\\n");
    text +=
        FormatEx("|  [uint]  |  [uint]  |  [uint]    |{Set} {Set} {Set} {Set}| [pac]        | [pac]   | [pac]   |\\n");
    text +=
        FormatEx("|==========|==========|V|=LIC==|SG=|RWADX=RWADX=RWADX=RWADX|==============|=========|==========\\n");
    for (const auto& hive : FHiveList) {
        text += FormatEx("|%10.8d|%10.8d|%12s|", 0, hive->UID, GidText(hive->GID));
        for (TACBSwitches acb : hive->ACB)
            text += FormatEx("%s|", AcbToShortText(acb));
        text += FormatEx("%.20s|%.20s|%.20s|\\n", TextOrNil(hive->LicenseeName), TextOrNil(hive->Autor),
                         TextOrNil(hive->Comment));
    }
    text += FormatEx("\\n\\n");

    text += FormatEx("== Typ 1 records (password rights)===================== count:%.4d\\n", PassCount());
    text += FormatEx("| RT     | UID    |  GID       |ACB  | COUNT  |UNAME|PASS  |LINK  \\n");
    text += FormatEx("| [uint] | [uint] |  [uint]    |{Set}| [uint] |     |      |[uint]\\n");
    text += FormatEx("|========|========|V|=LIC==|SG=|=====|========|=====|======|======\\n");
    for (const auto& pass : FPassList)
        text += FormatEx("|%.8d|%.8d|%s|%s|%.8d|%.20s|%.20s|%.8d|\\n", 1, pass->UID, GidText(pass->GID),
                         AcbToShortText(pass->ACB), pass->COUNT, pass->UNAME.value_or(""), pass->PASS.value_or(""),
                         Signed(pass->LINK));
    text += FormatEx("\\n\\n");

    text += FormatEx("== Typ 2 records (password link list)= count:%.4d\\n", RelationCount());
    text += FormatEx("| RT     | LINK   | TrGrp  | TrLvl   \\n");
    text += FormatEx("| [uint] | [uint] | [uint] | [uint]  \\n");
    text += FormatEx("|========|========|========|=========\\n");
    for (const auto& relation : FRelationList)
        text += FormatEx("|%.8d|%.8d|%.8d|%.8d|\\n", 2, Signed(relation->LINK), Signed(relation->TrGrp),
                         Signed(relation->TrLvl));
    text += FormatEx("\\n\\n");
    return text;
}

void TACLRep::WriteDump(IZelStream* stream) const
{
    if (!stream)
        return;
    WriteStreamString(stream, DumpText(), true);
}

HRESULT TACLRep::DumpToStream(IZelStream*)
{
    return E_NOTIMPL;
}

HRESULT TACLRep::DumpToFile(const char16_t* fileName)
{
    return ACLGuarded<HRESULT>("DumpToFile", E_FAIL, [&] {
        auto file = TFileStream::Open(WideToStr(fileName), TFileStream::fmCreate);
        if (!file)
            return E_FAIL;
        WriteDump(file.Get());
        return file->Close() ? S_OK : E_FAIL;
    });
}

}  // namespace zel
