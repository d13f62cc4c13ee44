// The rights dump: every record of the store as a readable table text, for diagnosis.
#include "foundation/BIXFileStream.h"
#include "foundation/BIXString.h"
#include "platform/Guard.h"
#include "platform/WideString.h"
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

// The first 20 characters of a text column. A UTF-8 character is never cut in half; a byte
// that is no UTF-8 counts as one character, but a lead byte with every continuation byte it
// announces counts as one also when it encodes no character (an overlong form, a surrogate),
// so that a store dumps to the same bytes as it always has.
std::string Column(std::string_view text)
{
    size_t end = 0;
    for (int chars = 0; chars < 20 && end < text.size(); ++chars)
        end += Utf8SequenceAt(text, end).Length;
    return std::string(text.substr(0, end));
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
        text += FormatEx("%s|%s|%s|\\n", Column(TextOrNil(hive->LicenseeName)), Column(TextOrNil(hive->Autor)),
                         Column(TextOrNil(hive->Comment)));
    }
    text += FormatEx("\\n\\n");

    text += FormatEx("== Typ 1 records (password rights)===================== count:%.4d\\n", PassCount());
    text += FormatEx("| RT     | UID    |  GID       |ACB  | COUNT  |UNAME|PASS  |LINK  \\n");
    text += FormatEx("| [uint] | [uint] |  [uint]    |{Set}| [uint] |     |      |[uint]\\n");
    text += FormatEx("|========|========|V|=LIC==|SG=|=====|========|=====|======|======\\n");
    for (const auto& pass : FPassList)
        text += FormatEx("|%.8d|%.8d|%s|%s|%.8d|%s|%s|%.8d|\\n", 1, pass->UID, GidText(pass->GID),
                         AcbToShortText(pass->ACB), pass->COUNT, Column(pass->UNAME.value_or("")),
                         Column(pass->PASS.value_or("")), Signed(pass->LINK));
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
    // The dump replaces the file as a whole, so a failed dump leaves the previous one.
    return Guarded<HRESULT>(ACLReport("DumpToFile"), E_FAIL, [&] {
        auto buffer = TMemoryStream::Create();
        WriteDump(buffer.Get());
        return ReplaceRightsFile(WideToStr(fileName), buffer->Bytes()) ? S_OK : E_FAIL;
    });
}

}  // namespace zel
