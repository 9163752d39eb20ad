#!/usr/bin/env python3
"""Writes occ/templates/occ-monthly-workforce.docx, the OCC Monthly Workforce Report attachment.

The parts are written as a word processor lays them out and stored (not deflated) in a fixed order
with fixed times, so the same script always produces the same package, byte for byte.
Usage: make_occ_template.py [OUTPUT]
"""

import os
import sys
import zipfile
from xml.sax.saxutils import escape

W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
W14_NS = "http://schemas.microsoft.com/office/word/2010/wordml"
MC_NS = "http://schemas.openxmlformats.org/markup-compatibility/2006"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
ROOT_NS = f'xmlns:mc="{MC_NS}" xmlns:r="{R_NS}" xmlns:w="{W_NS}" xmlns:w14="{W14_NS}" mc:Ignorable="w14"'

RSID = "00C41A27"

# Landscape US Letter, half-inch margins above and below and 0.3 inch at the sides: 14976 twips of
# text width.
PAGE_W, PAGE_H, MARGIN, SIDE_MARGIN = 15840, 12240, 720, 432
TEXT_W = PAGE_W - 2 * SIDE_MARGIN
# Each width leaves at least two points beyond the cell margins (216 twips) for the widest of: every
# heading word in 10-point bold Times New Roman; every labor type, work status and work location;
# ISO dates; a 12-character PIV number; hours up to 9999.99; a phone number's parts. Names, labor
# categories, e-mail addresses and addresses wrap between words and take the room that is left.
COLUMNS = [
    ("Line No.", 648),
    ("Billing Period", 1200),
    ("Labor Category", 1224),
    ("Labor Type", 1464),
    ("Name (Last, First)", 1176),
    ("PIV Number", 1512),
    ("Work Status", 1080),
    ("Hours Worked", 960),
    ("Work Location", 1020),
    ("Contract Start/End", 1200),
    ("Work Email", 1152),
    ("Work Phone", 1032),
    ("Work Address", 1308),
]
assert sum(width for _, width in COLUMNS) == TEXT_W
TITLE = "OCC Monthly Workforce Report"

SAMPLE_ROW = [
    "1",
    ["MM/DD/YYYY", "to", "MM/DD/YYYY"],
    "Program Analyst",
    "Technical",
    "Doe, Jane",
    "0000000000000000",
    "Full-Time",
    "160",
    "Onsite",
    ["MM/DD/YYYY", "to", "MM/DD/YYYY"],
    "jane.doe@example.com",
    "(000) 000-0000",
    "123 Main Street, Anytown, ST 00000",
]


class Ids:
    """Paragraph identifiers as a word processor assigns them: unique, below 0x80000000."""

    def __init__(self):
        self.next = 0x1C2D3E00

    def para(self):
        self.next += 0x11
        return f'w14:paraId="{self.next:08X}" w14:textId="77777777"'


IDS = Ids()


def run(text, bold=False, size=None):
    props = ""
    if bold or size:
        props = "<w:rPr>" + ("<w:b/><w:bCs/>" if bold else "")
        if size:
            props += f'<w:sz w:val="{size}"/><w:szCs w:val="{size}"/>'
        props += "</w:rPr>"
    pieces = text if isinstance(text, list) else [text]
    body = "<w:br/>".join(f'<w:t xml:space="preserve">{escape(p)}</w:t>' for p in pieces)
    return f"<w:r>{props}{body}</w:r>"


def para(runs="", style=None, extra_ppr=""):
    ppr = ""
    if style or extra_ppr:
        ppr = "<w:pPr>" + (f'<w:pStyle w:val="{style}"/>' if style else "") + extra_ppr + "</w:pPr>"
    return f'<w:p {IDS.para()} w:rsidR="{RSID}" w:rsidRDefault="{RSID}">{ppr}{runs}</w:p>'


def cell(width, paragraphs):
    return f'<w:tc><w:tcPr><w:tcW w:w="{width}" w:type="dxa"/></w:tcPr>{"".join(paragraphs)}</w:tc>'


def row(cells, trpr=""):
    return f'<w:tr w:rsidR="{RSID}" w:rsidTr="{RSID}" {IDS.para()}>{trpr}{"".join(cells)}</w:tr>'


def contractor_table():
    first = [
        para(run("Instructions: The contractor shall submit this report to the Contracting Officer's "
                 "Representative no later than the tenth business day of each month for the preceding billing "
                 "period. List every prime contractor and subcontractor employee who performed work under the "
                 "contract during the billing period, one line per worker and labor category."), "CellText"),
        para(run("Hours worked are the hours billed for the billing period. Personal information in this report "
                 "is protected under the Privacy Act and is used only for contract administration."), "CellText"),
        para(run(["Required Contractor Unique Entity Identification (UEI) Number: ", "Company Name "]),
             "CellText"),
        para(run("Required Contract number (PIID): "), "CellText"),
        para("", "CellText"),
    ]
    second = [
        para(run("For OCC use only", bold=True), "CellText"),
        para(run("Date received:"), "CellText"),
        para(run("Reviewed by (COR):"), "CellText"),
    ]
    return (
        f"<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"{TEXT_W}\" w:type=\"dxa\"/>"
        "<w:tblInd w:w=\"0\" w:type=\"dxa\"/></w:tblPr>"
        f"<w:tblGrid><w:gridCol w:w=\"{TEXT_W - 4320}\"/><w:gridCol w:w=\"4320\"/></w:tblGrid>"
        + row([cell(TEXT_W - 4320, first), cell(4320, second)])
        + "</w:tbl>"
    )


def workforce_table():
    grid = "".join(f'<w:gridCol w:w="{width}"/>' for _, width in COLUMNS)
    header = row(
        [cell(width, [para(run(title, bold=True), "TableHeading")]) for title, width in COLUMNS],
        trpr='<w:trPr><w:trHeight w:val="576"/></w:trPr>',
    )
    sample = row([cell(width, [para(run(value), "CellText")]) for (_, width), value in zip(COLUMNS, SAMPLE_ROW)])
    blank = row([cell(width, [para("", "CellText")]) for _, width in COLUMNS])
    return (
        f"<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"{TEXT_W}\" w:type=\"dxa\"/>"
        "<w:tblInd w:w=\"0\" w:type=\"dxa\"/></w:tblPr>"
        f"<w:tblGrid>{grid}</w:tblGrid>{header}{sample}{blank}</w:tbl>"
    )


def document_xml():
    body = [
        para(run(TITLE), "Title"),
        para(run("Contract attachment, revision dated August 6, 2026"), "Subtitle"),
        contractor_table(),
        para(run("Workforce detail for the billing period", bold=True), "CellText", '<w:spacing w:before="120"/>'),
        workforce_table(),
        para(run("Certification: I certify that the information in this report is complete and accurate and that "
                 "the personnel costs reported are supported by the contractor's records."), "CellText",
             '<w:spacing w:before="240"/>'),
        para(run("Signature of authorized official: ____________________________    Date: ______________"),
             "CellText", '<w:spacing w:before="240"/>'),
    ]
    sect = (
        f'<w:sectPr w:rsidR="{RSID}">'
        '<w:headerReference w:type="even" r:id="rId7"/>'
        '<w:headerReference w:type="default" r:id="rId6"/>'
        '<w:headerReference w:type="first" r:id="rId8"/>'
        '<w:footerReference w:type="even" r:id="rId10"/>'
        '<w:footerReference w:type="default" r:id="rId9"/>'
        '<w:footerReference w:type="first" r:id="rId11"/>'
        f'<w:pgSz w:w="{PAGE_W}" w:h="{PAGE_H}" w:orient="landscape"/>'
        f'<w:pgMar w:top="{MARGIN}" w:right="{SIDE_MARGIN}" w:bottom="{MARGIN}" w:left="{SIDE_MARGIN}" w:header="360" '
        'w:footer="360" w:gutter="0"/>'
        '<w:cols w:space="720"/>'
        '<w:docGrid w:linePitch="360"/>'
        "</w:sectPr>"
    )
    return f'{DECL}<w:document {ROOT_NS}><w:body>{"".join(body)}{sect}</w:body></w:document>'


def header_xml(text):
    return f'{DECL}<w:hdr {ROOT_NS}>{para(run(text, size=18), "Header")}</w:hdr>'


def footer_xml():
    # "... - Page N of M": the page number and the page count as fields.
    rpr = '<w:rPr><w:sz w:val="16"/></w:rPr>'

    def text(value):
        return f'<w:r>{rpr}<w:t xml:space="preserve">{value}</w:t></w:r>'

    def field(instruction, shown):
        return (
            f'<w:r>{rpr}<w:fldChar w:fldCharType="begin"/></w:r>'
            f'<w:r>{rpr}<w:instrText xml:space="preserve"> {instruction} </w:instrText></w:r>'
            f'<w:r>{rpr}<w:fldChar w:fldCharType="separate"/></w:r>'
            f'<w:r>{rpr}<w:t>{shown}</w:t></w:r>'
            f'<w:r>{rpr}<w:fldChar w:fldCharType="end"/></w:r>'
        )

    runs = (text(f"{TITLE} (Rev. August 6, 2026) - Page ") + field("PAGE", "1") + text(" of ")
            + field("NUMPAGES", "1"))
    return f'{DECL}<w:ftr {ROOT_NS}>{para(runs, "Footer")}</w:ftr>'


def styles_xml():
    def pstyle(style_id, name, ppr="", rpr="", based="Normal", extra=""):
        return (
            f'<w:style w:type="paragraph" w:styleId="{style_id}"><w:name w:val="{name}"/>'
            f'<w:basedOn w:val="{based}"/>{extra}<w:qFormat/>'
            f"<w:pPr>{ppr}</w:pPr><w:rPr>{rpr}</w:rPr></w:style>"
        )

    fonts = '<w:rFonts w:ascii="Times New Roman" w:eastAsia="Times New Roman" w:hAnsi="Times New Roman" ' \
            'w:cs="Times New Roman"/>'
    return (
        f'{DECL}<w:styles xmlns:mc="{MC_NS}" xmlns:r="{R_NS}" xmlns:w="{W_NS}" xmlns:w14="{W14_NS}" '
        'mc:Ignorable="w14">'
        f'<w:docDefaults><w:rPrDefault><w:rPr>{fonts}<w:sz w:val="20"/><w:szCs w:val="20"/>'
        '<w:lang w:val="en-US" w:eastAsia="en-US" w:bidi="ar-SA"/></w:rPr></w:rPrDefault>'
        '<w:pPrDefault><w:pPr><w:spacing w:after="0" w:line="240" w:lineRule="auto"/></w:pPr></w:pPrDefault>'
        '</w:docDefaults>'
        '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/>'
        '</w:style>'
        '<w:style w:type="character" w:default="1" w:styleId="DefaultParagraphFont">'
        '<w:name w:val="Default Paragraph Font"/><w:uiPriority w:val="1"/><w:semiHidden/><w:unhideWhenUsed/>'
        '</w:style>'
        '<w:style w:type="table" w:default="1" w:styleId="TableNormal"><w:name w:val="Normal Table"/>'
        '<w:uiPriority w:val="99"/><w:semiHidden/><w:unhideWhenUsed/><w:tblPr><w:tblInd w:w="0" w:type="dxa"/>'
        '<w:tblCellMar><w:top w:w="0" w:type="dxa"/><w:left w:w="108" w:type="dxa"/>'
        '<w:bottom w:w="0" w:type="dxa"/><w:right w:w="108" w:type="dxa"/></w:tblCellMar></w:tblPr></w:style>'
        '<w:style w:type="numbering" w:default="1" w:styleId="NoList"><w:name w:val="No List"/>'
        '<w:uiPriority w:val="99"/><w:semiHidden/><w:unhideWhenUsed/></w:style>'
        + pstyle("Title", "Title", '<w:jc w:val="center"/>', '<w:b/><w:bCs/><w:sz w:val="32"/><w:szCs w:val="32"/>',
                 extra='<w:next w:val="Normal"/>')
        + pstyle("Subtitle", "Subtitle", '<w:spacing w:after="120"/><w:jc w:val="center"/>',
                 '<w:i/><w:iCs/>', extra='<w:next w:val="Normal"/>')
        + pstyle("CellText", "Cell Text", '<w:spacing w:before="40" w:after="40"/>')
        # Headings wrap only between words: no hyphenation, and every word fits its column.
        + pstyle("TableHeading", "Table Heading", '<w:suppressAutoHyphens/><w:spacing w:before="40" w:after="40"/>'
                 '<w:jc w:val="center"/>', '<w:b/><w:bCs/>')
        + pstyle("Header", "header", f'<w:tabs><w:tab w:val="center" w:pos="{TEXT_W // 2}"/>'
                 f'<w:tab w:val="right" w:pos="{TEXT_W}"/></w:tabs>', '<w:sz w:val="18"/><w:szCs w:val="18"/>')
        + pstyle("Footer", "footer", f'<w:tabs><w:tab w:val="center" w:pos="{TEXT_W // 2}"/>'
                 f'<w:tab w:val="right" w:pos="{TEXT_W}"/></w:tabs><w:jc w:val="center"/>',
                 '<w:sz w:val="16"/><w:szCs w:val="16"/>')
        + '<w:style w:type="table" w:styleId="TableGrid"><w:name w:val="Table Grid"/>'
        '<w:basedOn w:val="TableNormal"/><w:uiPriority w:val="39"/><w:tblPr><w:tblBorders>'
        '<w:top w:val="single" w:sz="4" w:space="0" w:color="auto"/>'
        '<w:left w:val="single" w:sz="4" w:space="0" w:color="auto"/>'
        '<w:bottom w:val="single" w:sz="4" w:space="0" w:color="auto"/>'
        '<w:right w:val="single" w:sz="4" w:space="0" w:color="auto"/>'
        '<w:insideH w:val="single" w:sz="4" w:space="0" w:color="auto"/>'
        '<w:insideV w:val="single" w:sz="4" w:space="0" w:color="auto"/>'
        '</w:tblBorders></w:tblPr></w:style>'
        '</w:styles>'
    )


def settings_xml():
    return (
        f'{DECL}<w:settings xmlns:mc="{MC_NS}" xmlns:r="{R_NS}" xmlns:w="{W_NS}" xmlns:w14="{W14_NS}" '
        'mc:Ignorable="w14">'
        '<w:zoom w:percent="100"/><w:evenAndOddHeaders/><w:defaultTabStop w:val="720"/>'
        '<w:characterSpacingControl w:val="doNotCompress"/>'
        '<w:compat><w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" '
        'w:val="15"/></w:compat>'
        f'<w:rsids><w:rsidRoot w:val="{RSID}"/><w:rsid w:val="{RSID}"/></w:rsids>'
        '<w:themeFontLang w:val="en-US"/><w:decimalSymbol w:val="."/><w:listSeparator w:val=","/>'
        '</w:settings>'
    )


def font_table_xml():
    return (
        f'{DECL}<w:fonts xmlns:r="{R_NS}" xmlns:w="{W_NS}">'
        '<w:font w:name="Times New Roman"><w:panose1 w:val="02020603050405020304"/><w:charset w:val="00"/>'
        '<w:family w:val="roman"/><w:pitch w:val="variable"/></w:font>'
        '</w:fonts>'
    )


def content_types_xml():
    wml = "application/vnd.openxmlformats-officedocument.wordprocessingml"
    overrides = [
        ("/word/document.xml", f"{wml}.document.main+xml"),
        ("/word/styles.xml", f"{wml}.styles+xml"),
        ("/word/settings.xml", f"{wml}.settings+xml"),
        ("/word/fontTable.xml", f"{wml}.fontTable+xml"),
        ("/word/header1.xml", f"{wml}.header+xml"),
        ("/word/header2.xml", f"{wml}.header+xml"),
        ("/word/header3.xml", f"{wml}.header+xml"),
        ("/word/footer1.xml", f"{wml}.footer+xml"),
        ("/word/footer2.xml", f"{wml}.footer+xml"),
        ("/word/footer3.xml", f"{wml}.footer+xml"),
        ("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml"),
        ("/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml"),
    ]
    return (
        f'{DECL}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        + "".join(f'<Override PartName="{name}" ContentType="{kind}"/>' for name, kind in overrides)
        + "</Types>"
    )


def rels_xml(entries):
    base = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    return (
        f'{DECL}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        + "".join(f'<Relationship Id="{rid}" Type="{kind if kind.startswith("http") else base + "/" + kind}" '
                  f'Target="{target}"/>' for rid, kind, target in entries)
        + "</Relationships>"
    )


def package_rels():
    return rels_xml([
        ("rId3", "extended-properties", "docProps/app.xml"),
        ("rId2", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
         "docProps/core.xml"),
        ("rId1", "officeDocument", "word/document.xml"),
    ])


def document_rels():
    return rels_xml([
        ("rId1", "styles", "styles.xml"),
        ("rId2", "settings", "settings.xml"),
        ("rId3", "fontTable", "fontTable.xml"),
        ("rId6", "header", "header1.xml"),
        ("rId7", "header", "header2.xml"),
        ("rId8", "header", "header3.xml"),
        ("rId9", "footer", "footer1.xml"),
        ("rId10", "footer", "footer2.xml"),
        ("rId11", "footer", "footer3.xml"),
    ])


# Every draft inherits these properties: the form's title and the program that writes the drafts,
# with no author, company, dates or page count that would not be true of a draft.
def core_xml():
    return (
        f'{DECL}<cp:coreProperties '
        'xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
        'xmlns:dc="http://purl.org/dc/elements/1.1/">'
        f'<dc:title>{TITLE}</dc:title>'
        '</cp:coreProperties>'
    )


def app_xml():
    return (
        f'{DECL}<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties">'
        '<Application>Corvalen</Application><DocSecurity>0</DocSecurity></Properties>'
    )


def parts():
    # Word's own member order: content types, package relationships, then the document and its parts.
    return [
        ("[Content_Types].xml", content_types_xml()),
        ("_rels/.rels", package_rels()),
        ("word/document.xml", document_xml()),
        ("word/_rels/document.xml.rels", document_rels()),
        ("word/header1.xml", header_xml("Monthly Workforce Report - Continuation")),
        ("word/header2.xml", header_xml("Monthly Workforce Report - Continuation")),
        ("word/header3.xml", header_xml("Office of the Comptroller of the Currency - Monthly Workforce Report")),
        ("word/footer1.xml", footer_xml()),
        ("word/footer2.xml", footer_xml()),
        ("word/footer3.xml", footer_xml()),
        ("word/styles.xml", styles_xml()),
        ("word/settings.xml", settings_xml()),
        ("word/fontTable.xml", font_table_xml()),
        ("docProps/core.xml", core_xml()),
        ("docProps/app.xml", app_xml()),
    ]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "occ", "templates", "occ-monthly-workforce.docx")
    output = sys.argv[1] if len(sys.argv) > 1 else default
    with zipfile.ZipFile(output, "w") as archive:
        for name, text in parts():
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            # Stored: deflated bytes would depend on the zlib build that the interpreter carries.
            info.compress_type = zipfile.ZIP_STORED
            info.create_system = 0
            info.external_attr = 0
            archive.writestr(info, text.encode("utf-8"))
    print(output)


if __name__ == "__main__":
    main()
