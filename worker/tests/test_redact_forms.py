"""Redaction on filled-in forms: a registration form of ruled cells written in capitals, with
labels above and beside their values, addresses over two lines and over four cells, dates of
birth in several orders under short labels; and an invoice whose customer's address is hidden
while the company's own stays. As a text PDF and as a tilted, noisy scan, every channel is
looked at as for the other realistic documents."""

import pytest

import realdocs as rd
# The channels are looked at by the same tests as for the letters and statements, on these
# documents.
from test_redact_real import (  # noqa: F401
    extracted, ocr_copy, test_a_fresh_reading_of_the_pages_shows_no_value,
    test_extracted_text_shows_no_value_and_keeps_the_rest,
    test_no_ink_of_a_value_is_left_uncovered_and_the_rest_is_not_covered,
    test_no_object_of_the_file_holds_a_value, test_text_layer_and_sidecar_show_no_value,
    test_the_record_counts_what_was_hidden_and_no_page_is_unread)


@pytest.fixture(scope="module")
def documents(tmp_path_factory):
    return rd.documents(str(tmp_path_factory.mktemp("forms")), rd.FORMS, "forms")
