"""Realistic documents for the redaction tests, each value with its ground truth.

A page is written as lines placed in points, with markup for what must go and what must stay:
"⟦TAG|value⟧" is a value the worker must hide (TAG is its type label), "⟪text⟫" is something
ordinary that must survive (amounts, years, ticket and version numbers). From one set of pages
come a text PDF and a scan of it as people have scans: 300 dpi, slightly tilted, noisy,
JPEG-compressed, some pages turned. Every value keeps its place on each, so that the tests can
look at the pixels under it.
"""

from __future__ import annotations

import difflib
import io
import math
import os
import random
import re
from dataclasses import dataclass, field

import fitz
import img2pdf
from PIL import Image, ImageChops, ImageDraw, ImageFilter

DPI = 300
PAGE = (595, 842)  # A4 in points
SIZE = 10
LEAD = 14  # points from one line to the next

TERMS = ["Priya Sharma", "Sharma", "Daniel Okafor", "Grace Okafor", "Okafor"]

_MARK = re.compile(r"⟦([A-Z_]+)\|([^⟧]*)⟧|⟪([^⟫]*)⟫")


@dataclass
class Piece:
    """A value to hide (tag set) or a text to keep (tag None), with its box on the text page."""
    tag: str | None
    text: str
    page: int  # from 0
    rect: fitz.Rect


@dataclass
class Doc:
    name: str
    # (x, baseline y, text with markup, font size, bold); text of several lines is placed
    # LEAD apart.
    lines: list
    # How the scan of the page lies: degrees of tilt (counter-clockwise) and of turn (0, 90,
    # 180, 270, counter-clockwise), and its JPEG quality.
    tilt: float = 0.0
    turn: int = 0
    quality: int = 60
    # The ruled boxes of a form, (x0, top, x1, bottom) in points.
    boxes: list = field(default_factory=list)


@dataclass
class Set:
    docs: list
    pieces: list = field(default_factory=list)

    @property
    def values(self):
        return [p for p in self.pieces if p.tag]

    @property
    def kept(self):
        return [p for p in self.pieces if not p.tag]


def letter():
    return Doc("letter", [
        (72, 64, "NORTHWIND LEGAL LLP", 14, True),
        (72, 82, "⟦ADDRESS|455 Market Street, Suite 1200⟧\n⟦ADDRESS|San Francisco, CA 94105⟧"),
        (72, 110, "Tel. ⟦PHONE|(415) 555-0198⟧     ⟦EMAIL|billing@northwind-legal.com⟧"),
        (420, 150, "⟪March 3, 2024⟫"),
        (72, 180, "Ms. ⟦REDACTED|Priya Sharma⟧\n⟦ADDRESS|1849 Maple Avenue⟧\n⟦ADDRESS|Apt 4B⟧\n"
                  "⟦ADDRESS|Springfield, IL 62704⟧"),
        (72, 256, "Re: Your account number ⟦ACCOUNT|4402 1187 9921⟧", SIZE, True),
        (72, 286, "Dear Ms. ⟦REDACTED|Sharma⟧,"),
        (72, 310, "Thank you for your payment of ⟪$1,250.00⟫ received on ⟪12 February 2024⟫. "
                  "The balance of\n⟪$310.75⟫ for invoice ⟪INV-2024-0012⟫ is due by ⟪31 March 2024⟫. "
                  "We have acted for you\nsince ⟪2019⟫ in matter ⟪NW-4471⟫. Should you have "
                  "questions, please call ⟦PHONE|415-555-0142⟧\nor write to "
                  "⟦EMAIL|p.sharma@mailbox.example⟧ and quote ticket ⟪#48213⟫."),
        (72, 390, "Yours sincerely,\n\n\nAlan Reyes, Billing Department"),
    ], tilt=0.8, quality=55)


def intake_form():
    return Doc("intake form", [
        (72, 64, "RIVERSIDE FAMILY CLINIC - PATIENT INTAKE FORM", 13, True),
        (72, 84, "Fields marked * are required. Form ⟪RFC-112⟫ rev. ⟪3.2⟫"),
        (72, 114, "Full name *: ⟦REDACTED|Daniel Okafor⟧"),
        (72, 134, "Date of Birth (DD/MM/YYYY) *: ⟦DOB|07/11/1979⟧"),
        (72, 154, "Social Security No.: ⟦SSN|123 - 45 - 6789⟧"),
        (72, 174, "Home address: ⟦ADDRESS|77 Lakeview Drive, Unit 5⟧\n"
                  "                          ⟦ADDRESS|Madison, WI 53703⟧"),
        (72, 208, "Mobile phone: ⟦PHONE|608-555-0173⟧"),
        (300, 208, "E-mail: ⟦EMAIL|d.okafor @ example.org⟧"),
        (72, 228, "Insurance policy number: ⟦ACCOUNT|HX-2291-0045⟧"),
        (72, 248, "Date of birth on record: ⟦DOB|1979-11-07⟧"),
        (72, 268, "Emergency contact: ⟦REDACTED|Grace Okafor⟧, phone ⟦PHONE|+1 608 555 0110⟧"),
        (72, 304, "Dependants", 11, True),
        (72, 324, "Name", SIZE, True), (250, 324, "DOB", SIZE, True),
        (350, 324, "Relationship", SIZE, True),
        (72, 340, "⟦REDACTED|Grace Okafor⟧\nSamuel ⟦REDACTED|Okafor⟧"),
        (250, 340, "⟦DOB|03/04/2008⟧\n⟦DOB|19/09/2011⟧"),
        (350, 340, "Daughter\nSon"),
        (72, 392, "Visit reason: follow-up after the visit of ⟪14/02/2024⟫; copay ⟪$25.00⟫.\n"
                  "Our Policy ⟪2023-07⟫ on missed appointments applies to all patients."),
    ], tilt=-1.2, quality=65)


def bank_statement():
    return Doc("bank statement", [
        (72, 64, "FIRST MERIDIAN BANK", 14, True),
        (330, 64, "Statement date: ⟪31 January 2024⟫"),
        (72, 84, "⟦REDACTED|Priya Sharma⟧\n⟦ADDRESS|22 Hillcrest Road⟧\n⟦ADDRESS|Austin, TX 78701⟧"),
        (330, 84, "Customer ID: ⟦ACCOUNT|88812345⟧\nStatement period: ⟪01/01/2024⟫ to ⟪31/01/2024⟫\n"
                  "Page 1 of 1"),
        (72, 140, "IBAN: ⟦ACCOUNT|GB82 WEST 1234 5698 7654 32⟧"),
        (72, 156, "Account number: ⟦ACCOUNT|56987654⟧"),
        (330, 156, "Routing number: ⟦ROUTING|021000021⟧"),
        (72, 190, "Date", SIZE, True), (150, 190, "Description", SIZE, True),
        (380, 190, "Amount", SIZE, True), (460, 190, "Balance", SIZE, True),
        (72, 206, "⟪02/01/2024⟫\n⟪05/01/2024⟫\n⟪09/01/2024⟫"),
        (150, 206, "Card payment, Coffee House\nSalary ACME Corp ref ⟪PAY-7781⟫\n"
                   "Direct debit, City Power"),
        (380, 206, "⟪-4.50⟫\n⟪+2,450.00⟫\n⟪-120.00⟫"),
        (460, 206, "⟪1,245.50⟫\n⟪3,695.50⟫\n⟪3,575.50⟫"),
        (72, 262, "Questions? Call us on ⟦PHONE|1-800-555-0199⟧."),
    ], tilt=0.5, turn=90, quality=60)


def payslip():
    return Doc("payslip", [
        (72, 64, "ACME CORPORATION - PAYSLIP", 14, True),
        (72, 88, "Pay period: ⟪January 2024⟫\nEmployee: ⟦REDACTED|Daniel Okafor⟧\n"
                 "SSN: ⟦SSN|234-56-7890⟧\nBank account: ⟦ACCOUNT|7734 1190 22⟧"),
        (330, 88, "Pay date: ⟪31/01/2024⟫\nEmployee ID: ⟪E-20417⟫\nTax code: ⟪1250L⟫\n"
                  "Routing: ⟦ROUTING|011000015⟧"),
        (72, 150, "Address: ⟦ADDRESS|4 Elm Court, Portland, OR 97205⟧"),
        (72, 180, "Description", SIZE, True), (250, 180, "Hours", SIZE, True),
        (330, 180, "Rate", SIZE, True), (420, 180, "Amount", SIZE, True),
        (72, 196, "Basic pay\nOvertime\nFederal tax\nNet pay"),
        (250, 196, "⟪160⟫\n⟪6⟫"),
        (330, 196, "⟪18.75⟫\n⟪28.13⟫"),
        (420, 196, "⟪3,000.00⟫\n⟪168.78⟫\n⟪-412.50⟫\n⟪2,756.28⟫"),
        (72, 266, "Year to date gross: ⟪3,168.78⟫ in ⟪2024⟫. Questions: ⟦EMAIL|payroll@acme-corp.example⟧"),
    ], tilt=1.5, turn=180, quality=50)


def release_notes():
    return Doc("release notes", [
        (72, 64, "RELEASE NOTES - VERSION ⟪4.2.1⟫", 14, True),
        (72, 94, "Build ⟪2023.11.3⟫ fixes ticket ⟪#48213⟫ and ⟪JIRA-4521⟫, both reported in "
                 "⟪March 2023⟫.\nThe upgrade costs ⟪$1,499.00⟫ per seat, or ⟪Rs. 45,000⟫ in India; "
                 "⟪12,345⟫ seats\nwere sold in ⟪2023⟫. Policy ⟪2023-07⟫ replaces the one of "
                 "⟪2019-03⟫ (see section ⟪4.2⟫).\nOrder ⟪4500012345⟫ shipped on ⟪15/08/2023⟫; "
                 "the report was signed ⟪15/08/1985⟫ by hand.\nError ⟪0x80070005⟫ is gone since "
                 "release ⟪4.1.7⟫ of ⟪2022-12-01⟫, ⟪98.6%⟫ of runs pass."),
        (72, 190, "Version", SIZE, True), (200, 190, "Date", SIZE, True),
        (320, 190, "Tickets", SIZE, True),
        (72, 206, "⟪4.2.1⟫\n⟪4.1.7⟫"), (200, 206, "⟪2023-11-30⟫\n⟪2022-12-01⟫"),
        (320, 206, "⟪48213, 48290⟫\n⟪47001⟫"),
    ], tilt=-0.6, quality=60)


ALL = (letter, intake_form, bank_statement, payslip, release_notes)


def _grid(top, rows, columns):
    """The ruled cells of a form: rows of (height) under `top`, each split at the x of
    `columns[row]`."""
    boxes = []
    for height, edges in zip(rows, columns):
        for x0, x1 in zip(edges, edges[1:]):
            boxes.append((x0, top, x1, top + height))
        top += height
    return boxes


def registration_form():
    """A form filled in by hand in capitals: labels in small print above their values in ruled
    cells, and to the left of them; an address over two lines and one over four cells."""
    L = 7  # the labels' size
    return Doc("registration form", [
        (60, 52, "LAKESIDE COMMUNITY HEALTH - NEW PATIENT REGISTRATION", 12, True),
        (60, 68, "Please write in CAPITALS. Form ⟪LCH-204⟫, one per patient.", 8),
        # Row 1: labels above values.
        (64, 88, "FULL NAME", L), (64, 104, "⟦REDACTED|GRACE OKAFOR⟧", 11),
        (300, 88, "DOB", L), (304, 104, "⟦DOB|23/04/1981⟧", 11),
        (420, 88, "SEX", L), (424, 104, "F", 11),
        # Row 2: the home address, its label to the left, over two lines.
        (64, 128, "Home address", 9, True),
        (170, 128, "⟦ADDRESS|1420 WILLOW CREEK LANE⟧\n⟦ADDRESS|EVANSTON, IL 60201⟧", 11),
        # Row 3: e-mail and phone, labels above.
        (64, 168, "E-MAIL", L), (68, 184, "⟦EMAIL|G.OKAFOR@NORTHMAIL.EXAMPLE⟧", 11),
        (360, 168, "MOBILE", L), (364, 184, "⟦PHONE|(847) 555-0163⟧", 11),
        # Row 4: an id with a letter prefix, and the date of the visit.
        (64, 208, "DRIVER LICENCE NO.", L), (68, 224, "⟦LICENCE|K530-4621-7789⟧", 11),
        (300, 208, "DATE OF VISIT", L), (304, 224, "⟪12/03/2024⟫", 11),
        # Row 5: the emergency contact's address, one part per cell.
        (64, 248, "EMERGENCY CONTACT - STREET", L), (68, 264, "⟦ADDRESS|88 HARBOR VIEW RD⟧", 11),
        (260, 248, "TOWN", L), (264, 264, "⟦ADDRESS|RACINE⟧", 11),
        (380, 248, "STATE", L), (384, 264, "WI", 11),
        (440, 248, "ZIP", L), (444, 264, "⟦ADDRESS|53403⟧", 11),
        # Row 6: the spouse's date of birth, a short label to the left, another order.
        (64, 292, "Spouse born:", 9, True), (140, 292, "⟦DOB|11.07.1983⟧", 11),
        (300, 292, "Policy ⟪2024-03⟫ applies.", 9),
        (60, 330, "Signed ⟪2024-03-12⟫ at the front desk. Copay ⟪$25.00⟫, receipt ⟪R-55120⟫.", 9),
    ], tilt=1.4, quality=55, boxes=_grid(78, [30, 40, 40, 40, 40, 26], [
        [60, 296, 416, 540], [60, 540], [60, 356, 540], [60, 296, 540],
        [60, 256, 376, 436, 540], [60, 296, 540]]))


def invoice():
    """An invoice: the customer's address under its label is personal, the company's own
    contact address on its letterhead line is not."""
    return Doc("invoice", [
        (60, 52, "BRIGHTLINE OFFICE SUPPLY INC.", 13, True),
        (60, 68, "Brightline Office Supply Inc., ⟪500 Industrial Parkway⟫, "
                 "⟪Dayton, OH 45402⟫", 8),
        (400, 52, "INVOICE ⟪INV-88213⟫", 11, True),
        (400, 68, "Date: ⟪02/02/2024⟫", 9),
        (60, 104, "BILL TO", 7),
        (60, 118, "⟦REDACTED|Daniel Okafor⟧\n⟦ADDRESS|77 Lakeview Drive, Unit 5⟧\n"
                  "⟦ADDRESS|Madison, WI 53703⟧", 10),
        (60, 180, "Item", 9, True), (300, 180, "Qty", 9, True), (400, 180, "Amount", 9, True),
        (60, 196, "Copier paper, 10 reams\nToner cartridge", 10),
        (300, 196, "⟪10⟫\n⟪2⟫", 10), (400, 196, "⟪$54.90⟫\n⟪$189.00⟫", 10),
        (60, 236, "Total due ⟪$243.90⟫ by ⟪03/03/2024⟫.", 10, True),
    ], tilt=-0.9, quality=60)


FORMS = (registration_form, invoice)


# ---------------------------------------------------------------- the text PDF

def _placements(doc):
    for entry in doc.lines:
        x, y, text = entry[:3]
        size = entry[3] if len(entry) > 3 else SIZE
        bold = entry[4] if len(entry) > 4 else False
        for i, line in enumerate(text.split("\n")):
            yield x, y + i * LEAD * size / SIZE, line, size, bold


def _plain(line):
    return _MARK.sub(lambda m: m.group(2) if m.group(1) else m.group(3), line)


def text_pdf(path, docs):
    """The documents as a text PDF, one page each; answers the set with every piece's box."""
    out = fitz.open()
    pieces = []
    for number, doc in enumerate(docs):
        page = out.new_page(width=PAGE[0], height=PAGE[1])
        for box in doc.boxes:
            page.draw_rect(fitz.Rect(box), color=(0, 0, 0), width=0.8)
        for x, y, line, size, bold in _placements(doc):
            font = "hebo" if bold else "helv"
            page.insert_text((x, y), _plain(line), fontsize=size, fontname=font)
            pos = 0
            plain_x = x
            for m in _MARK.finditer(line):
                plain_x += fitz.get_text_length(_plain(line[pos:m.start()]), font, size)
                text = m.group(2) if m.group(1) else m.group(3)
                width = fitz.get_text_length(text, font, size)
                pieces.append(Piece(m.group(1), text, number,
                                    fitz.Rect(plain_x, y - 0.72 * size, plain_x + width,
                                              y + 0.21 * size)))
                plain_x += width
                pos = m.end()
    out.save(path)
    out.close()
    return Set(list(docs), pieces)


def documents(folder, makers, name):
    """The documents `makers` make, as a text PDF and a scan of it in `folder`."""
    docs = [make() for make in makers]
    text = os.path.join(folder, f"{name}.pdf")
    pieces = text_pdf(text, docs)
    scan = scan_pdf(text, docs, os.path.join(folder, f"scanned {name}.pdf"))
    return {"docs": docs, "set": pieces, "text": text, "scan": scan}


# ---------------------------------------------------------------- the scan

def _noisy(image, seed):
    rng = random.Random(seed)
    image = image.filter(ImageFilter.GaussianBlur(0.6))
    noise = Image.effect_noise(image.size, 18)
    image = ImageChops.add(image, noise, 1.0, -128)
    draw = ImageDraw.Draw(image)
    width, height = image.size
    for _ in range(width * height // 4000):  # dust
        x, y = rng.randrange(width), rng.randrange(height)
        draw.ellipse((x, y, x + rng.randrange(1, 4), y + rng.randrange(1, 4)),
                     fill=rng.randrange(40, 160))
    return image


def scan_pdf(source, docs, path):
    """A scan of the text PDF `source` (made of `docs`): each page drawn at 300 dpi, tilted,
    noisy, JPEG'd and maybe turned as its document says. The pieces' boxes stay those of the
    text page: `to_scan` maps them onto the scan's pixels."""
    pictures = []
    with fitz.open(source) as pdf:
        for number, page in enumerate(pdf):
            spec = docs[number]
            pix = page.get_pixmap(matrix=fitz.Matrix(DPI / 72, DPI / 72), colorspace=fitz.csGRAY)
            image = Image.frombytes("L", (pix.width, pix.height), pix.samples)
            image = image.rotate(spec.tilt, resample=Image.BICUBIC, fillcolor=255)
            image = _noisy(image, number)
            if spec.turn:
                image = image.rotate(spec.turn, expand=True)
            buffer = io.BytesIO()
            image.save(buffer, "JPEG", quality=spec.quality, dpi=(DPI, DPI))
            pictures.append(buffer.getvalue())
    with open(path, "wb") as out:
        out.write(img2pdf.convert(pictures))
    return path


def to_scan(doc, x, y):
    """Where a point of the text page (in points) lies on the scan of it, in pixels."""
    w, h = PAGE[0] * DPI / 72, PAGE[1] * DPI / 72
    px, py = x * DPI / 72, y * DPI / 72
    # PIL turns counter-clockwise about the centre of the picture, y pointing down.
    a = math.radians(doc.tilt)
    cx, cy = w / 2, h / 2
    dx, dy = px - cx, py - cy
    px, py = cx + dx * math.cos(a) + dy * math.sin(a), cy - dx * math.sin(a) + dy * math.cos(a)
    for _ in range(doc.turn // 90):
        px, py = py, w - px  # a quarter turn with the picture enlarged to hold it
        w, h = h, w
    return px, py


def upright(image, doc):
    """A picture of a scanned page, turned back the right way up."""
    return image.rotate(-doc.turn, expand=True) if doc.turn else image


# ---------------------------------------------------------------- looking at outputs

def squash(text):
    return re.sub(r"[^0-9a-z]", "", text.casefold())


def shows(text, value, fuzzy=False):
    """Whether `text` holds `value`, ignoring case, spaces and punctuation; `fuzzy` also
    accepts a reading with a character or so wrong, as OCR reads a value that is still plain
    to see."""
    needle, hay = squash(value), squash(text)
    if needle in hay:
        return True
    n = len(needle)
    if not fuzzy or n < 6:
        return False
    # Only where a piece of four characters of the value stands can a near reading begin.
    starts = set()
    for k in range(n - 3):
        i = hay.find(needle[k:k + 4])
        while i >= 0:
            starts.add(i - k)
            i = hay.find(needle[k:k + 4], i + 1)
    for s in starts:
        for begin in (s - 1, s, s + 1):
            for size in (n - 1, n, n + 1):
                window = hay[max(0, begin):max(0, begin) + size]
                if difflib.SequenceMatcher(None, needle, window, autojunk=False).ratio() >= 0.85:
                    return True
    return False


def fresh_reading(picture_path, env):
    import subprocess

    return subprocess.run(["tesseract", picture_path, "stdout", "-l", "eng"], env=env,
                          capture_output=True, text=True, check=True).stdout
