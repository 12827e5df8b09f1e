"""The companion's own steps, without LibreOffice: its Python bridge is replaced by small fakes of the few UNO
objects each step touches. Run with the companion's path as the first argument (ctest passes it)."""

import importlib.util
import io
import json
import math
import os
import sys
import types
import unittest
from unittest import mock


class DisposedException(Exception):
    pass


class NoConnectException(Exception):
    pass


class NamedValue(object):
    def __init__(self):
        self.Name = None
        self.Value = None


def install_fake_bridge():
    """Puts stand-ins for LibreOffice's Python bridge into sys.modules: what the companion imports at its top."""
    uno = types.ModuleType("uno")
    uno.getTypeByName = lambda name: name
    uno.systemPathToFileUrl = lambda path: "file://" + path
    uno.createUnoStruct = lambda name: NamedValue()
    uno.getComponentContext = lambda: None
    unohelper = types.ModuleType("unohelper")
    unohelper.Base = type("Base", (object,), {})

    class ImplementationHelper(object):
        def addImplementation(self, *arguments):
            pass

    unohelper.ImplementationHelper = ImplementationHelper
    modules = {"uno": uno, "unohelper": unohelper}
    for name in ("com", "com.sun", "com.sun.star", "com.sun.star.beans", "com.sun.star.connection",
                 "com.sun.star.lang", "com.sun.star.task"):
        modules[name] = types.ModuleType(name)
    modules["com.sun.star.beans"].PropertyValue = NamedValue
    modules["com.sun.star.connection"].NoConnectException = NoConnectException
    modules["com.sun.star.lang"].DisposedException = DisposedException
    modules["com.sun.star.task"].XInteractionHandler = type("XInteractionHandler", (object,), {})
    modules["com.sun.star.task"].XJob = type("XJob", (object,), {})
    sys.modules.update(modules)


def load_companion(path):
    install_fake_bridge()
    found = importlib.util.spec_from_file_location("libreoffice_companion", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


companion = None  # loaded in main(), from the path given on the command line


class CellValueTest(unittest.TestCase):
    def test_each_kind_of_value_as_the_program_reads_it(self):
        cases = [
            # (value LibreOffice holds, kind of its number format, what the program gets)
            ("text", None, "text"),
            ("", "date", ""),
            (42.5, None, 42.5),
            (0, None, 0),
            (1.0, "boolean", True),
            (0.0, "boolean", False),
            (45000.25, "date", {"date": 45000.25}),
            (float("nan"), None, ""),
            (float("inf"), "date", ""),
            (-math.inf, "boolean", ""),
        ]
        for value, kind, expected in cases:
            with self.subTest(value=value, kind=kind):
                got = companion.cell_value(value, kind)
                self.assertEqual(got, expected)
                self.assertIs(type(got), type(expected))


class FakeJob(object):
    def __init__(self, answer):
        self.answer = answer
        self.arguments = None

    def execute(self, arguments):
        self.arguments = arguments
        return json.dumps(self.answer)


class FakeFactory(object):
    def __init__(self, job):
        self.job = job

    def createInstanceWithContext(self, context):
        return self.job


class FakeLoader(object):
    def __init__(self, factory=None, failure=None):
        self.factory = factory
        self.failure = failure
        self.activations = 0
        self.url = None

    def activate(self, name, version, url, storage):
        self.activations += 1
        self.url = url
        if self.failure is not None:
            raise self.failure
        return self.factory


class FakeManager(object):
    def __init__(self, loader):
        self.loader = loader

    def createInstanceWithContext(self, service, context):
        return self.loader if service == "com.sun.star.loader.Python" else object()


class FakeContext(object):
    def __init__(self, loader):
        self.ServiceManager = FakeManager(loader)


class RoutingTest(unittest.TestCase):
    """Which requests go to the job inside LibreOffice, and which are read over the bridge."""

    def office(self, loader, inside=False, module="/run/companion.py"):
        return companion.Office(FakeContext(loader), inside=inside, module=module)

    def test_a_word_request_goes_to_the_job_inside_libreoffice_with_the_request_as_json(self):
        job = FakeJob({"ok": True, "text": "body"})
        loader = FakeLoader(FakeFactory(job))
        office = self.office(loader)
        request = {"op": "word", "path": "/x/a.doc"}
        with mock.patch.object(companion, "open_document", side_effect=AssertionError("read over the bridge")):
            self.assertEqual(companion.serve(office, request), {"ok": True, "text": "body"})
        (argument,) = job.arguments
        self.assertEqual(argument.Name, "Request")
        self.assertEqual(json.loads(argument.Value), request)
        # The module the program named, not the descriptor the companion read its own source through.
        self.assertEqual(loader.url, "file:///run/companion.py")

    def test_requests_are_read_here_where_they_do_not_go_to_the_job(self):
        cases = [
            # (request, the job is loaded, the companion runs inside LibreOffice, the module LibreOffice can load)
            ({"op": "excel", "path": "/x/a.xls"}, True, False, "/run/companion.py"),
            ({"op": "powerpoint", "path": "/x/a.ppt"}, True, False, "/run/companion.py"),
            ({"op": "word", "path": "/x/a.doc"}, True, True, "/run/companion.py"),
            ({"op": "word", "path": "/x/a.doc"}, True, False, None),
        ]
        for request, loadable, inside, module in cases:
            with self.subTest(request=request["op"], inside=inside, module=module):
                job = FakeJob({"ok": True, "text": "from the job"})
                loader = FakeLoader(FakeFactory(job)) if loadable else FakeLoader(failure=RuntimeError("no loader"))
                office = self.office(loader, inside=inside, module=module)
                document = mock.Mock()
                service, _ = companion.READERS[request["op"]]
                reader = mock.Mock(return_value={"read": "here"})
                readers = dict(companion.READERS, **{request["op"]: (service, reader)})
                with mock.patch.object(companion, "READERS", readers), \
                        mock.patch.object(companion, "open_document", return_value=(document, "MS Word 97")) as opened:
                    # The answer names the import filter, so the program can tell a plain-text import.
                    self.assertEqual(companion.serve(office, request), {"read": "here", "filter": "MS Word 97", "ok": True})
                opened.assert_called_once_with(office, request["path"], service)
                reader.assert_called_once_with(document, request)
                document.close.assert_called_once_with(True)
                self.assertIsNone(job.arguments)

    def test_a_job_that_libreoffice_cannot_load_is_tried_once_and_the_bridge_reads_instead(self):
        loader = FakeLoader(failure=RuntimeError("no Python in this LibreOffice"))
        office = self.office(loader)
        with mock.patch.object(sys, "stderr", io.StringIO()) as errors:
            self.assertIsNone(office.job())
            self.assertIsNone(office.job())
        self.assertEqual(loader.activations, 1)
        self.assertIn("no Python in this LibreOffice", errors.getvalue())
        readers = dict(companion.READERS, word=(companion.READERS["word"][0], mock.Mock(return_value={"text": "bridge"})))
        with mock.patch.object(companion, "READERS", readers), \
                mock.patch.object(companion, "open_document", return_value=(mock.Mock(), "Text")):
            self.assertEqual(companion.serve(office, {"op": "word", "path": "/x/a.doc"}),
                             {"text": "bridge", "filter": "Text", "ok": True})

    def test_libreoffice_going_away_while_the_job_loads_is_not_taken_for_a_missing_job(self):
        office = self.office(FakeLoader(failure=DisposedException("gone")))
        self.assertEqual(companion.answer_of(office, {"op": "word", "path": "/x/a.doc"}),
                         {"ok": False, "kind": "Disposed", "message": "gone"})

    def test_the_job_inside_libreoffice_answers_a_document_that_went_away_as_an_ordinary_failure(self):
        job = companion.InOffice(FakeContext(FakeLoader()))
        argument = NamedValue()
        argument.Name = "Request"
        argument.Value = json.dumps({"op": "word", "path": "/x/a.doc"})
        with mock.patch.object(companion, "open_document", side_effect=DisposedException("closed")):
            answer = json.loads(job.execute((argument,)))
        self.assertEqual(answer, {"ok": False, "kind": "OSError", "message": "closed"})

    def test_a_file_of_another_kind_names_the_import_that_detection_chose_for_it(self):
        office = self.office(FakeLoader(), inside=True)
        failure = companion.Failure("OSError", "the file is not a document of this kind", "Text")
        with mock.patch.object(companion, "open_document", side_effect=failure):
            self.assertEqual(companion.answer_of(office, {"op": "powerpoint", "path": "/x/a.ppt"}),
                             {"ok": False, "kind": "OSError", "message": "the file is not a document of this kind",
                              "filter": "Text"})

    def test_unknown_requests_fail_and_quit_ends_libreoffice(self):
        office = self.office(FakeLoader())
        office.desktop = mock.Mock()
        self.assertEqual(companion.answer_of(office, {"op": "format"}),
                         {"ok": False, "kind": "OSError", "message": "unknown request"})
        self.assertEqual(companion.answer_of(office, {"op": "quit"}), {"ok": True})
        office.desktop.terminate.assert_called_once_with()


class FakeElement(object):
    def __init__(self, table):
        self.table = table

    def supportsService(self, name):
        return self.table and name == "com.sun.star.text.TextTable"


class FakeEnumeration(object):
    def __init__(self, elements):
        self.elements = list(elements)

    def hasMoreElements(self):
        return bool(self.elements)

    def nextElement(self):
        return self.elements.pop(0)


class FakeBody(object):
    """A text body whose string, as LibreOffice gives it, starts after the tables that open it until a paragraph
    stands before them."""

    def __init__(self, elements, after_leading_tables, whole):
        self.elements = elements
        self.after_leading_tables = after_leading_tables
        self.whole = whole
        self.inserted = []

    def createEnumeration(self):
        return FakeEnumeration(self.elements)

    def insertTextContentBefore(self, content, before):
        self.inserted.append((content, before))

    def getString(self):
        return "\n" + self.whole if self.inserted else self.after_leading_tables


class FakeWordDocument(object):
    def __init__(self, body, tables):
        self.body = body
        self.tables = tables

    def getText(self):
        return self.body

    def getTextTables(self):
        return mock.Mock(getCount=mock.Mock(return_value=self.tables))

    def createInstance(self, service):
        return ("new", service)


class LeadingTableTest(unittest.TestCase):
    def test_a_table_that_opens_the_body_is_read_with_it_and_the_added_paragraph_leaves_no_line(self):
        table = FakeElement(table=True)
        body = FakeBody([table, FakeElement(table=False)], "after the table", "cell 1\ncell 2\nafter the table")
        self.assertEqual(companion.read_word(FakeWordDocument(body, tables=1), {}),
                         {"text": "cell 1\ncell 2\nafter the table"})
        self.assertEqual(body.inserted, [(("new", "com.sun.star.text.Paragraph"), table)])

    def test_a_body_that_does_not_open_with_a_table_is_read_as_it_stands(self):
        cases = [
            # (elements of the body, tables in the document)
            ([FakeElement(table=False)], 0),
            ([FakeElement(table=False), FakeElement(table=True)], 1),
            ([], 1),
        ]
        for elements, tables in cases:
            with self.subTest(elements=len(elements), tables=tables):
                body = FakeBody(elements, "the body", "never asked")
                self.assertEqual(companion.read_word(FakeWordDocument(body, tables), {}), {"text": "the body"})
                self.assertEqual(body.inserted, [])


def main():
    global companion
    companion = load_companion(os.path.abspath(sys.argv.pop(1)))
    unittest.main()


if __name__ == "__main__":
    main()
