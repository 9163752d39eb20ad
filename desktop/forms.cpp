// The contract, entity and receipt schemas: paths, labels, choices and initial texts.
#include "desktop/forms.h"

namespace corvalen::desktop {

// Describes as plain data which facts the contract, entity and receipt forms ask for. A dotted
// path reaches into a nested object, so compliance_period.start is the start key inside
// compliance_period. The empty first choice here lets a yes/no question stand unanswered. This
// list must stay above the schemas, which copy it, because objects in one file are initialized in
// the order of their definition.
const std::vector<std::string> YES_NO{"", "Yes", "No"};

// The paths are also the keys in saved drafts, so renaming one leaves values already stored under
// the old key unread. Only the warning margin has an initial text; the other fields start empty,
// so no answer is given on the user's behalf.
const ui::Schema CONTRACT_FIELDS{
    {"contract_id", "Contract / order identifier", {}, ""},
    {"reporting_month", "Reporting month (YYYY-MM)", {}, ""},
    {"category",
     "Contract category",
     {"services", "supplies", "general_construction", "special_trade_construction"},
     ""},
    {"contract_naics", "Contract NAICS", {}, ""},
    {"prime_program_status",
     "Prime program status",
     {"small_business", "8a", "WOSB", "EDWOSB", "HUBZone", "SDVOSB"},
     ""},
    {"applicability_confirmed", "Does FAR 52.219-14 apply to this contract?", YES_NO, ""},
    {"applicability_evidence", "Applicability evidence reference", {}, ""},
    {"prime_small_business_verified", "Prime small-business status verified", YES_NO, ""},
    {"prime_status_evidence", "Prime status evidence reference", {}, ""},
    {"joint_venture", "Is this a joint venture?", YES_NO, ""},
    {"nonmanufacturer", "Is this a nonmanufacturer supply contract?", YES_NO, ""},
    {"mixed_contract", "Is this a mixed contract?", YES_NO, ""},
    {"compliance_period.start", "Compliance period start (YYYY-MM-DD)", {}, ""},
    {"compliance_period.end", "Compliance period end (YYYY-MM-DD)", {}, ""},
    {"compliance_period.basis", "Compliance period basis", {"base", "option", "order"}, ""},
    {"period_evidence", "Contractual period evidence reference", {}, ""},
    {"warning_margin_percentage_points", "Warning margin (percentage points)", {}, "5.00"},
};

// refresh_records reads id, name, kind, reporting_classification and sse_verification.status by
// these same paths, so a change here must be matched there. The status starts as UNVERIFIED, so a
// verified status has to be chosen deliberately.
const ui::Schema ENTITY_FIELDS{
    {"id", "Persistent entity ID", {}, ""},
    {"name", "Entity name", {}, ""},
    {"kind", "Type", {"employee", "subcontractor"}, ""},
    {"reporting_classification", "Workforce classification", {}, ""},
    {"active_from", "Active from (YYYY-MM-DD)", {}, ""},
    {"active_to", "Active through (blank if ongoing)", {}, ""},
    {"sse_verification.status",
     "Subcontractor verification status",
     {"UNVERIFIED", "VERIFIED_SSE", "VERIFIED_NON_SSE"},
     "UNVERIFIED"},
    {"sse_verification.valid_from", "Verification valid from", {}, ""},
    {"sse_verification.valid_to", "Verification valid through", {}, ""},
    {"sse_verification.evidence", "Verification evidence reference", {}, ""},
    {"sse_verification.verified_by", "Verified by", {}, ""},
    {"sse_verification.assigned_naics", "Assigned subcontract NAICS", {}, ""},
    {"sse_verification.program_status", "Subcontractor program status", {}, ""},
    {"sse_verification.first_tier", "First-tier subcontractor", YES_NO, ""},
    {"sse_verification.small_under_assigned_naics", "Small under assigned NAICS", YES_NO, ""},
    {"sse_verification.size_evidence", "Size evidence reference", {}, ""},
};

// Describes one entry of government_payments. The receipt table shows these fields except
// materials_evidence. Materials has no initial text, which keeps an unanswered cost distinct from
// an explicit 0.
const ui::Schema PAYMENT_FIELDS{
    {"id", "Receipt allocation ID", {}, ""},
    {"contract_id", "Contract / order identifier", {}, ""},
    {"date", "Receipt date (YYYY-MM-DD)", {}, ""},
    {"amount", "Government amount paid (USD)", {}, ""},
    {"materials", "Included material cost (explicit 0 if none)", {}, ""},
    {"evidence", "Receipt evidence reference", {}, ""},
    {"materials_evidence", "Material allocation evidence (if applicable)", {}, ""},
};

}  // namespace corvalen::desktop
