import pytest

import redact_support as rs
from qlx.redact.detect import find_all, terms_pattern
from qlx.redact.partial import partial_form
from qlx.redact.settings import RedactSettings


def found(text, terms=()):
    return [(f.tag, text[f.start:f.end]) for f in find_all(text, terms_pattern(terms))]


def test_every_planted_value_is_found_as_its_type():
    assert found(rs.PLANTED_TEXT, rs.TERMS) == [(tag, value) for tag, value, _ in rs.PLANTED]


@pytest.mark.parametrize("text, expected", [
    # Cards must pass the Luhn sum; Aadhaar its Verhoeff digit; GSTIN its own check character.
    ("Card: 4111 1111 1111 1112", []),
    ("Card 4111-1111-1111-1111 ok", [("CARD", "4111-1111-1111-1111")]),
    ("Amex 3782 822463 10005", [("CARD", "3782 822463 10005")]),
    (f"No. {rs.AADHAAR[:-1]}{(int(rs.AADHAAR[-1]) + 1) % 10}", []),
    (f"id {rs.AADHAAR}", [("AADHAAR", rs.AADHAAR)]),
    (f"GSTIN {rs.GSTIN[:-1]}{'A' if rs.GSTIN[-1] != 'A' else 'B'}", []),
    # Routing numbers, SSNs without dashes, passports and UANs only next to their label.
    ("Ref 021000021", []),
    ("ABA: 021000021", [("ROUTING", "021000021")]),
    ("Routing number: 021000022", []),
    ("Social Security Number: 123456789", [("SSN", "123456789")]),
    ("SSN 000-12-3456", []),
    ("passport number z1234567", [("PASSPORT", "z1234567")]),
    # Accounts need a label; the value ends where the digits end.
    ("Loan account no.: LN-2019-00123 granted", [("ACCOUNT", "LN-2019-00123")]),
    ("Customer ID: 88812345, Policy No. 7734 1190 22", [("ACCOUNT", "88812345"),
                                                         ("ACCOUNT", "7734 1190 22")]),
    ("Acc. No. 123456789012, Cust. ID: 88812345", [("ACCOUNT", "123456789012"),
                                                    ("ACCOUNT", "88812345")]),
    ("Account holder: Priya", []),
    ("Loan amount: 500000", []),
    # Phones: US, Indian, and anything with + and a country code.
    ("call 555-123-4567 now", [("PHONE", "555-123-4567")]),
    ("ph 1-800-555-0199", [("PHONE", "1-800-555-0199")]),
    ("ph 5552345678 or 555-123-4567x89", [("PHONE", "5552345678"), ("PHONE", "555-123-4567")]),
    ("order 4500012345, total 2500000000", []),
    ("tel +44 20 7946 0958", [("PHONE", "+44 20 7946 0958")]),
    ("mob 09876543210", [("PHONE", "09876543210")]),
    ("land 080-23456789", [("PHONE", "080-23456789")]),
    ("version 12345 67890", []),
    # Typographic dashes and no-break spaces, as PDF text often has them.
    ("Ph: 555\u2013123\u20134567, mob 98765\u00a043210, SSN 123\u201145\u20116789",
     [("PHONE", "555\u2013123\u20134567"), ("PHONE", "98765\u00a043210"),
      ("SSN", "123\u201145\u20116789")]),
    # Dates of birth only when labelled.
    ("Signed 15/08/1985", []),
    ("DOB: 1985-08-15", [("DOB", "1985-08-15")]),
    ("born on 3rd March 1990", [("DOB", "3rd March 1990")]),
    ("D.O.B. August 15, 1985", [("DOB", "August 15, 1985")]),
    ("Date of Birth (DD/MM/YYYY): 15/08/1985", [("DOB", "15/08/1985")]),
    ("Date of Birth:- 15-Aug-85, Birthday: 2 May 1990",
     [("DOB", "15-Aug-85"), ("DOB", "2 May 1990")]),
    # Addresses end in a ZIP or PIN code, or follow "Address:".
    ("Ship to:\n\n742 Evergreen Terrace\nSpringfield, OR 97403-1234\n",
     [("ADDRESS", "742 Evergreen Terrace\nSpringfield, OR 97403-1234")]),
    ("at 1600 Pennsylvania Ave NW, Washington, D.C. 20500.",
     [("ADDRESS", "1600 Pennsylvania Ave NW, Washington, D.C. 20500")]),
    ("Address: 14 Park Lane, Mayfair\nPhone 555-123-4567",
     [("ADDRESS", "14 Park Lane, Mayfair"), ("PHONE", "555-123-4567")]),
    ("Email address: a.b@example.org", [("EMAIL", "a.b@example.org")]),
    # An address never swallows a phone or an e-mail, nor starts inside one.
    ("Address: 42 Oak St, Austin TX 78701, Phone: 555-123-4567, Email: p@example.com",
     [("ADDRESS", "42 Oak St, Austin TX 78701"), ("PHONE", "555-123-4567"),
      ("EMAIL", "p@example.com")]),
    ("Mob 98765 43210 Flat 3, MG Road, Bengaluru 560001",
     [("PHONE", "98765 43210"), ("ADDRESS", "Flat 3, MG Road, Bengaluru 560001")]),
    ("Invoice total 560001", []),
    ("In phase one, 200000 users joined the main store - 120000 more.", []),
    ("12, MG Road, Indiranagar - 560038 Phone", [("ADDRESS", "12, MG Road, Indiranagar - 560038")]),
    ("H.No 4-12, Gandhi Nagar, Pin 500001", [("ADDRESS", "H.No 4-12, Gandhi Nagar, Pin 500001")]),
    # E-mail and UPI IDs: a dot after the @ makes it an e-mail.
    ("write to ravi@okicici.", [("UPI", "ravi@okicici")]),
    ("write to ravi@icici.co.in", [("EMAIL", "ravi@icici.co.in")]),
    # Nothing of an address may stay outside the find.
    ("mail _priya+bank@mail.example.co.uk, o'brien@example.com, josé@exämple.de",
     [("EMAIL", "_priya+bank@mail.example.co.uk"), ("EMAIL", "o'brien@example.com"),
      ("EMAIL", "josé@exämple.de")]),
    # Indian IDs.
    ("EPIC XYZ7654321", [("VOTER_ID", "XYZ7654321")]),
    ("DL KA-05-2015-0012345", [("LICENCE", "KA-05-2015-0012345")]),
    ("licence KA05 20150012345", [("LICENCE", "KA05 20150012345")]),
    ("IFSC code: HDFC0ABC123", [("IFSC", "HDFC0ABC123")]),
])
def test_finds(text, expected):
    assert found(text) == expected


@pytest.mark.parametrize("terms, text, expected", [
    # Case does not matter, every listed way of writing is found, the longest first.
    (["Priya Sharma", "Priya"], "PRIYA SHARMA met priya", ["PRIYA SHARMA", "priya"]),
    # A name broken across lines is still found; a term inside a longer word is not.
    (["Priya Sharma"], "Dear Priya\nSharma,", ["Priya\nSharma"]),
    (["Ram"], "Ramesh and Ram.", ["Ram"]),
    # Scripts written without spaces have no word edges.
    (["王芳"], "客户王芳签字", ["王芳"]),
    (["Dr. O'Neil"], "see dr. o’neil.", ["dr. o’neil"]),
])
def test_terms(terms, text, expected):
    assert [v for tag, v in found(text, terms) if tag == "REDACTED"] == expected


@pytest.mark.parametrize("kept, text, hidden", [
    # The number is an account; keeping accounts must not hide it as a phone number instead.
    ("account", "Account number: 9876543210", []),
    # Keeping addresses must not keep the phone on the address line.
    ("address", "Address: 14 Park Lane, Mayfair, Phone 555-123-4567", ["555-123-4567"]),
])
def test_kept_kind_does_not_change_other_finds(kept, text, hidden):
    settings = RedactSettings.from_request({"enabled": True, kept: "keep"}, "extract")
    from qlx.redact.detect import find_hidden
    assert [text[f.start:f.end] for f in find_hidden(text, settings)] == hidden


@pytest.mark.parametrize("tag, value, partial", [
    ("REDACTED", "Priya Sharma", "P. S."),
    ("NAME", "sharma", "S."),
    ("ACCOUNT", "1234-5678-9012", "XXXXXXXX9012"),
    ("CARD", "4111 1111 1111 1111", "XXXX XXXX XXXX 1111"),
    ("SSN", "123-45-6789", "XXX-XX-6789"),
    ("AADHAAR", "2345 6789 0124", "XXXX XXXX 0124"),
    ("EMAIL", "priya.sharma@example.com", "pXXX@example.com"),
    ("UPI", "priya.s@okaxis", "pXXX@okaxis"),
    ("PHONE", "+91 98765 43210", "XXXXXXXX3210"),
    ("PHONE", "98765 43210", "XXXXXX3210"),
    ("DOB", "15/08/1985", "XX/XX/1985"),
    # The length of a month's name or of a day would tell which one it is.
    ("DOB", "August 15, 1985", "XX XX, 1985"),
    ("DOB", "5th Sept. 1985", "XX XX. 1985"),
    ("DOB", "5/8/1985", "XX/XX/1985"),
    ("DOB", "1985-08-15", "1985-XX-XX"),
    ("ADDRESS", "221 Baker Street, Springfield, IL 62704", "[ADDRESS] IL 62704"),
    ("ADDRESS", "Flat 12, MG Road, Bengaluru, Karnataka 560001", "[ADDRESS] Karnataka 560001"),
    ("ADDRESS", "14 Park Lane, Mayfair", "[ADDRESS]"),
    ("ADDRESS", "1600 Pennsylvania Ave NW, Washington, D.C. 20500", "[ADDRESS] D.C. 20500"),
])
def test_partial_forms(tag, value, partial):
    assert partial_form(tag, value) == partial


@pytest.mark.parametrize("text, expected", [
    # What OCR makes of values: spaces around the "@" or after a dot or dash of an e-mail, a
    # stray dot after the "@", a comma for a dot; the find covers the whole value as written.
    ("write to d.okafor @ example.org today", [("EMAIL", "d.okafor @ example.org")]),
    ("mail _billing@northwind- legal. com", [("EMAIL", "_billing@northwind- legal. com")]),
    ("E-mail: d.okafor @.example.org", [("EMAIL", "d.okafor @.example.org")]),
    ("x d.okafor@example,org y", [("EMAIL", "d.okafor@example,org")]),
    ("mail a@b.com, and more", [("EMAIL", "a@b.com")]),
    ("mail d.okafor@ example.org", [("EMAIL", "d.okafor@ example.org")]),
    # Without a dot after it, a spaced "@" is more often a misread speck than an address.
    ("UPI priya.s @ okaxis", []),
    # Doubled, spaced or typographic dashes between the groups of an id; "$" for an "S".
    ("SSN 123--45-6789", [("SSN", "123--45-6789")]),
    ("Social Security No.: 123 - 45 - 6789", [("SSN", "123 - 45 - 6789")]),
    ("SSN 123\u201445\u20146789", [("SSN", "123\u201445\u20146789")]),
    ("Tel. (415) 555- 0198", [("PHONE", "(415) 555- 0198")]),
    ("Tel. (415) 555- 01.98\" and -4.50", [("PHONE", "(415) 555- 01.98")]),
    ("Date of Birth (DD/MM/YYYY) \"07/11/1979", [("DOB", "07/11/1979")]),
    ("missed ap @ ointments", []),
    ("PAN A$CPE1234F", [("PAN", "A$CPE1234F")]),
    ("IFSC $BIN0001234", [("IFSC", "$BIN0001234")]),
    ("cost $1,250.00 and US$ 100", []),
    # Labels as people write them.
    ("Date of Birth (DD/MM/YYYY) *: 07/11/1979", [("DOB", "07/11/1979")]),
    ("Date of birth on record: 1979-11-07", [("DOB", "1979-11-07")]),
    ("Account number on file: 4402 1187 9921", [("ACCOUNT", "4402 1187 9921")]),
    ("IBAN: GB82 WEST 1234 5698 7654 32", [("ACCOUNT", "GB82 WEST 1234 5698 7654 32")]),
    ("IBAN DE89370400440532013000.", [("ACCOUNT", "DE89370400440532013000")]),
    ("Insurance policy number: HX-2291-0045", [("ACCOUNT", "HX-2291-0045")]),
    ("Policy: HX-2291-0045", [("ACCOUNT", "HX-2291-0045")]),
    # Not a label: a year-month after a word like "Policy" in prose, a word in capitals.
    ("Our Policy 2023-07 on missed appointments", []),
    ("Customer 2023 survey and loan 2019-03 terms", []),
    ("ACME CORPORATION - PAYSLIP", []),
    # A column header that is the label: the dates below it, in rows or one per line.
    ("Name\tDOB\tRelationship\nGrace\t03/04/2008\tDaughter\nSam\t19/09/2011\tSon\n\n"
     "Paid 01/02/2024",
     [("DOB", "03/04/2008"), ("DOB", "19/09/2011")]),
    ("Name |\tD.O.B. :\tRelationship\nGrace\t.\t03/04/2008\tDaughter",
     [("DOB", "03/04/2008")]),
    ("Name\tDOB\tJoined\nGrace\t\t03/04/2008", []),
    ("Name\nDOB\nRelationship\nGrace Okafor\n03/04/2008\n19/09/2011\nDaughter\n01/01/2020",
     [("DOB", "03/04/2008"), ("DOB", "19/09/2011")]),
    ("Date\tAmount\n02/01/2024\t-4.50", []),
    # An address whose street shares its row with another column's "Label:" (a layout read
    # row by row): its pieces, without the other column between them.
    ("Priya\tCustomer ID: 88812345\n22 Hillcrest Road\tPeriod: 01/01/2024\n"
     "Austin, TX 78701\tPage 1 of 1",
     [("ACCOUNT", "88812345"), ("ADDRESS", "22 Hillcrest Road\nAustin, TX 78701")]),
    ("Home address: 77 Lakeview Drive\tE-mail: a@b.org\nMadison, WI 53703",
     [("ADDRESS", "77 Lakeview Drive\nMadison, WI 53703"), ("EMAIL", "a@b.org")]),
    # An address over several lines, each its own paragraph-free line.
    ("Ms. Priya Sharma\n1849 Maple Avenue\nApt 4B\nSpringfield, IL 62704",
     [("ADDRESS", "1849 Maple Avenue\nApt 4B\nSpringfield, IL 62704")]),
])
def test_finds_values_as_people_and_ocr_write_them(text, expected):
    assert [(f.tag, f.value(text)) for f in find_all(text)] == expected


@pytest.mark.parametrize("text, expected", [
    # Labels above their values in ruled cells, read row by row.
    ("DRIVER LICENCE NO.\tDATE OF VISIT\nK530-4621-7789\t12/03/2024",
     [("LICENCE", "K530-4621-7789")]),
    ("DATE OF VISIT\nDRIVER LICENCE NO.\t12/03/2024", []),
    ("FULL NAME\tDOB\tSEX\nGRACE OKAFOR\t_23/04/1 981\tF\nE-MAIL\tMOBILE\nx\ty\n"
     "DATE OF VISIT\tREF\n12/03/2024\t7", [("DOB", "23/04/1 981")]),
    # A short label to the left, a form's blank between.
    ("Spouse born: _ 11.07.1983\tPolicy 2024-03 applies.", [("DOB", "11.07.1983")]),
    # The street beside its label, the town under the street (no column kept by the text).
    ("Home address\t1420 WILLOW CREEK LANE\nEVANSTON, IL 60201",
     [("ADDRESS", "1420 WILLOW CREEK LANE\nEVANSTON, IL 60201")]),
    ("Home address\t1420 WILLOW: CREEK LANE.\n\tEVANSTON, IL 60201",
     [("ADDRESS", "1420 WILLOW: CREEK LANE.\nEVANSTON, IL 60201")]),
    # Street, town, state and ZIP each a cell of a row, or each under its label.
    ("STREET\tTOWN\tSTATE\tZIP\n88 HARBOR VIEW RD.\tRACINE\tWi\t53403",
     [("ADDRESS", "88 HARBOR VIEW RD.\nRACINE\nWi\t53403")]),
    ("STREET\n88 HARBOR VIEW RD\nTOWN\nRACINE\nSTATE\nWI\nZIP\n53403\nSigned",
     [("ADDRESS", "88 HARBOR VIEW RD\nRACINE\nWI\n53403")]),
    ("TOWN\nRACINE\nZIP\n12345 copies sold", []),
    # An e-mail address in capitals, its dots read as spaces.
    ("E-MAIL\tMOBILE\nG. OKAFOR@NORTHMAIL EXAMPLE\t(847) 555-0163",
     [("EMAIL", "G. OKAFOR@NORTHMAIL EXAMPLE"), ("PHONE", "(847) 555-0163")]),
    # A company's own address on its letterhead line is not personal.
    ("Brightline Office Supply Inc., 500 Industrial Parkway, Dayton, OH 45402", []),
])
def test_finds_values_in_the_fields_of_a_form(text, expected):
    assert [(f.tag, f.value(text)) for f in find_all(text)] == expected
