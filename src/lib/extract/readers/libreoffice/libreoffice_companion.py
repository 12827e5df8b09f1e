
import json
import math
import os
import sys
import time

# Only the answers go to standard output; whatever a library prints goes to standard error.
if __name__ == "__main__":
    _answers = os.fdopen(os.dup(1), "w", encoding="ascii", newline="\n")
    os.dup2(2, 1)


def answer(value):
    _answers.write(json.dumps(value, ensure_ascii=True) + "\n")
    _answers.flush()


try:
    import uno
    import unohelper
    from com.sun.star.beans import PropertyValue
    from com.sun.star.connection import NoConnectException
    from com.sun.star.lang import DisposedException
    from com.sun.star.task import XInteractionHandler, XJob
except Exception as error:
    if __name__ != "__main__":
        raise
    answer({"ok": False, "kind": "FileNotFoundError",
            "message": "LibreOffice's Python bridge (python3-uno) is not installed: %s" % error})
    sys.exit(0)

VALUE, DATETIME, STRING, FORMULA = 1, 2, 4, 16
BOOLEAN_FORMAT = 1024
MAX_GROUP_DEPTH = 16
# The requests answered inside LibreOffice, where a reader's many calls on a document cost no round trip over
# the bridge each, and the name of the job that answers them there.
IN_OFFICE = ("word",)
IN_OFFICE_JOB = "zev.InOffice"


class Failure(Exception):
    """A request that failed; `filter_name`: the import filter type detection chose for the file, where the
    failure came after it chose one."""

    def __init__(self, kind, message, filter_name=None):
        Exception.__init__(self, message)
        self.kind = kind
        self.message = message
        self.filter_name = filter_name


class RefuseEverything(unohelper.Base, XInteractionHandler):
    """Answers every question LibreOffice would ask with "abort", so that no dialog can wait for anyone."""

    def __init__(self):
        self.password = False
        self._abort = uno.getTypeByName("com.sun.star.task.XInteractionAbort")
        self._password = uno.getTypeByName("com.sun.star.task.XInteractionPassword")

    def handle(self, request):
        try:
            continuations = request.getContinuations()
            for continuation in continuations:
                if continuation.queryInterface(self._password) is not None:
                    self.password = True
            for continuation in continuations:
                if continuation.queryInterface(self._abort) is not None:
                    continuation.select()
                    return
        except Exception as error:
            sys.stderr.write("interaction handler: %r\n" % (error,))


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def text_of(error):
    message = getattr(error, "Message", None)
    return message if message else str(error)


class Office(object):
    """The LibreOffice reached through the pipe (`inside`: the one this script runs in): its desktop and the
    services that find a file's filter. `module` is this script's file as LibreOffice sees it (the companion
    reads its source through a descriptor, whose path means nothing to LibreOffice): None where there is none."""

    def __init__(self, context, inside=False, module=None):
        manager = context.ServiceManager
        self.context = context
        self.manager = manager
        self.desktop = manager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
        self.detection = manager.createInstanceWithContext("com.sun.star.document.TypeDetection", context)
        self.filters = manager.createInstanceWithContext("com.sun.star.document.FilterFactory", context)
        self.inside = inside
        self.module = module
        self._job = None

    def job(self):
        """The InOffice job inside LibreOffice, loaded at the first request for it; None where LibreOffice cannot
        load it (the requests are then answered here)."""
        if self._job is None and self.module is None:
            self._job = False
        if self._job is None:
            try:
                loader = self.manager.createInstanceWithContext("com.sun.star.loader.Python", self.context)
                factory = loader.activate(IN_OFFICE_JOB, "", uno.systemPathToFileUrl(self.module), None)
                self._job = factory.createInstanceWithContext(self.context)
            except DisposedException:
                raise
            except Exception as error:
                sys.stderr.write("LibreOffice cannot load the companion, it reads through the bridge: %s\n" % text_of(error))
                self._job = False
        return self._job or None


def connect(pipe, module):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    while True:
        try:
            return Office(resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe), module=module)
        except NoConnectException:
            time.sleep(0.05)  # LibreOffice is still starting; the program ends the wait when it is too long


def value_of(properties, name):
    for p in properties:
        if p.Name == name:
            return p.Value
    return None


def load_model(office, url, handler):
    """Loads the file as a document model alone, with no window, frame or view: a view builds pieces of the user
    interface (the margin that shows a text's comments, for one) that the headless packages do not ship, and
    LibreOffice aborts over the missing piece. Reading needs nothing of a view. Gives the document and the name of
    the import filter that read it, or (None, None) where type detection finds no filter."""
    descriptor = (prop("URL", url), prop("ReadOnly", True), prop("InteractionHandler", handler))
    kind, found = office.detection.queryTypeByDescriptor(descriptor, True)
    if not kind:
        return None, None
    filter_name = value_of(found, "FilterName") or value_of(office.detection.getByName(kind), "PreferredFilter")
    if not filter_name:
        return None, None
    service = value_of(office.filters.getByName(filter_name), "DocumentService")
    if not service:
        return None, None
    document = office.manager.createInstanceWithContext(service, office.context)
    try:
        document.load((
            prop("URL", url),
            prop("FilterName", filter_name),
            prop("ReadOnly", True),
            prop("MacroExecutionMode", 0),  # never execute
            prop("UpdateDocMode", 0),  # links are not updated
            prop("InteractionHandler", handler),
        ))
    except Exception:
        close(document)
        raise
    return document, filter_name


def open_document(office, path, services):
    """The document at `path`, which must be one of the kinds `services` names, and the name of the import filter
    that read it (type detection's choice: "Text" for bytes LibreOffice knows no format of, which its plain-text
    import takes whatever they hold)."""
    handler = RefuseEverything()
    reason = ""
    filter_name = None
    try:
        document, filter_name = load_model(office, uno.systemPathToFileUrl(path), handler)
    except DisposedException:
        raise
    except Exception as error:
        document = None
        reason = text_of(error)
    if handler.password:
        close(document)
        raise Failure("PermissionError", "the document is password-protected")
    if document is None:
        raise Failure("OSError", "LibreOffice cannot open the file" + (": " + reason if reason else ""))
    if not any(document.supportsService(service) for service in services):
        close(document)
        raise Failure("OSError", "the file is not a document of this kind", filter_name)
    return document, filter_name


def close(document):
    if document is None:
        return
    try:
        document.close(True)
    except Exception:
        try:
            document.dispose()
        except Exception:
            pass


def read_word(document, request):
    # The paragraphs in document order, one line each, the cells of tables among them row by row, nested ones
    # too, list labels left out: the body's string is LibreOffice's own text export of the body, in one call
    # whatever its tables. But LibreOffice moves the start of a body past the tables that open it, so the string
    # would start after them: an empty paragraph put before the first of them (in the private copy as loaded,
    # which is never stored) makes the string hold them, and its empty line is dropped.
    body = document.getText()
    if document.getTextTables().getCount() == 0:
        return {"text": body.getString()}
    elements = body.createEnumeration()
    first = elements.nextElement() if elements.hasMoreElements() else None
    if first is None or not first.supportsService("com.sun.star.text.TextTable"):
        return {"text": body.getString()}
    body.insertTextContentBefore(document.createInstance("com.sun.star.text.Paragraph"), first)
    text = body.getString()
    return {"text": text[1:] if text.startswith("\n") else text}


# The kinds of number format, as com.sun.star.util.NumberFormat gives them; a format of the user's own carries
# the DEFINED bit besides its kind.
DEFINED_FORMAT, DATE_FORMAT, TIME_FORMAT = 1, 2, 4


def number_kind(formats, key, kinds):
    # "date" for a format that shows a date or a time, "boolean" for TRUE and FALSE, else None; one lookup a key.
    if key not in kinds:
        kind = None
        try:
            shown = formats.getByKey(key).getPropertyValue("Type") & ~DEFINED_FORMAT
            if shown in (DATE_FORMAT, TIME_FORMAT, DATE_FORMAT | TIME_FORMAT):
                kind = "date"
            elif shown == BOOLEAN_FORMAT:
                kind = "boolean"
        except DisposedException:
            raise
        except Exception:
            pass
        kinds[key] = kind
    return kinds[key]


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def number_kinds(document, sheet, block, values, row0, col0):
    # The cells of the block whose numbers show as dates or booleans. Plain dates come with one query; every
    # other number (a formula's result takes the format LibreOffice shows it with) is told by the format of its
    # column's run of numbers, one call a column where the run shares one format, the run halved where not.
    found = dict.fromkeys(cells_of(block.queryContentCells(DATETIME), row0, col0), "date")
    columns = {}
    for r, row in enumerate(values):
        for c, value in enumerate(row):
            if is_number(value) and (r, c) not in found:
                columns.setdefault(c, []).append(r)
    formats = document.getNumberFormats()
    kinds = {}
    pending = list(columns.items())
    while pending:
        c, rows = pending.pop()
        part = sheet.getCellRangeByPosition(col0 + c, row0 + rows[0], col0 + c, row0 + rows[-1])
        key = part.getPropertyValue("NumberFormat")
        # A run of several formats gives the standard one (0), as a run of standard numbers does.
        if key == 0 and len(rows) > 1 and part.getPropertyState("NumberFormat").value == "AMBIGUOUS_VALUE":
            half = len(rows) // 2
            pending += [(c, rows[:half]), (c, rows[half:])]
            continue
        kind = number_kind(formats, key, kinds) if isinstance(key, int) else None
        if kind is not None:
            for r in rows:
                found[(r, c)] = kind
    return found


def cell_value(value, kind):
    if isinstance(value, str):
        return value
    if not math.isfinite(value):
        return ""
    if kind == "boolean":
        return bool(value)
    if kind == "date":
        return {"date": value}
    return value


def cells_of(ranges, row0, col0):
    found = set()
    for address in ranges.getRangeAddresses():
        for row in range(address.StartRow, address.EndRow + 1):
            for column in range(address.StartColumn, address.EndColumn + 1):
                found.add((row - row0, column - col0))
    return found


def read_sheet(document, sheet, max_rows):
    # The used block from its first row and column ("row" and "column" count from 1), at most `max_rows` rows:
    # each cell's value as LibreOffice holds it, a formula's its last computed result. A cell whose formula
    # gives an error holds no value: it gives the error as LibreOffice shows it ("#DIV/0!").
    result = {"name": sheet.getName(), "rows": []}
    addresses = sheet.queryContentCells(VALUE | DATETIME | STRING | FORMULA).getRangeAddresses()
    if not addresses:
        return result
    col0 = min(a.StartColumn for a in addresses)
    col1 = max(a.EndColumn for a in addresses)
    row0 = min(a.StartRow for a in addresses)
    row1 = min(max(a.EndRow for a in addresses), row0 + max_rows - 1)
    block = sheet.getCellRangeByPosition(col0, row0, col1, row1)
    values = block.getDataArray()
    kinds = number_kinds(document, sheet, block, values, row0, col0) if any(
        is_number(v) for row in values for v in row) else {}
    rows = []
    for r, row in enumerate(values):
        cells = []
        for c, value in enumerate(row):
            if value is None:
                cells.append({"error": block.getCellByPosition(c, r).getString()})
            else:
                cells.append(cell_value(value, kinds.get((r, c))))
        rows.append(cells)
    result["row"] = row0 + 1
    result["column"] = col0 + 1
    result["rows"] = rows
    return result


def read_excel(document, request):
    null_date = document.getPropertyValue("NullDate")
    sheets = document.getSheets()
    found = []
    for index in range(min(int(request.get("maxSheets", 5)), sheets.getCount())):
        try:
            sheet = sheets.getByIndex(index)
        except DisposedException:
            raise
        except Exception as error:
            found.append({"name": "", "failed": True, "failure": text_of(error)})
            continue
        try:
            found.append(read_sheet(document, sheet, int(request.get("maxRows", 50))))
        except DisposedException:
            raise
        except Exception as error:
            found.append({"name": sheet.getName(), "failed": True, "failure": text_of(error)})
    return {"sheets": found, "date1904": null_date.Year == 1904}


def shape_texts(shape, texts, depth):
    # One call for the kind, one for the text: every call is a round trip to LibreOffice.
    kind = shape.getShapeType()
    if kind == "com.sun.star.drawing.GroupShape":
        if depth < MAX_GROUP_DEPTH:
            for index in range(shape.getCount()):
                shape_texts(shape.getByIndex(index), texts, depth + 1)
        return
    if kind == "com.sun.star.drawing.TableShape":
        table = shape.getPropertyValue("Model")
        columns = table.getColumns().getCount()
        for row in range(table.getRows().getCount()):
            cells = [table.getCellByPosition(c, row).getString().strip() for c in range(columns)]
            line = " | ".join(cell for cell in cells if cell)
            if line:
                texts.append(line)
        return
    try:
        text = shape.getString()
    except AttributeError:
        return  # a shape without text
    if text.strip():
        texts.append(text)


def read_powerpoint(document, request):
    pages = document.getDrawPages()
    count = pages.getCount()
    slides = []
    for index in range(min(int(request.get("maxSlides", 20)), count)):
        try:
            page = pages.getByIndex(index)
            texts = []
            for shape in range(page.getCount()):
                shape_texts(page.getByIndex(shape), texts, 0)
            slides.append({"texts": texts})
        except DisposedException:
            raise
        except Exception as error:
            slides.append({"failed": True, "failure": text_of(error)})
    return {"slideCount": count, "slides": slides}


# The kinds of document each request reads. A web page (an HTML file under a word processor's name) loads as
# Writer/Web's document, a text document in all but name.
READERS = {
    "word": (("com.sun.star.text.TextDocument", "com.sun.star.text.WebDocument"), read_word),
    "excel": (("com.sun.star.sheet.SpreadsheetDocument",), read_excel),
    "powerpoint": (("com.sun.star.presentation.PresentationDocument",), read_powerpoint),
}


def serve(office, request):
    operation = request.get("op")
    if operation == "quit":
        try:
            office.desktop.terminate()
        except Exception:
            pass  # the connection ends with LibreOffice
        return {"ok": True}
    if operation not in READERS:
        raise Failure("OSError", "unknown request")
    job = office.job() if operation in IN_OFFICE and not office.inside else None
    if job is not None:
        argument = uno.createUnoStruct("com.sun.star.beans.NamedValue")
        argument.Name = "Request"
        argument.Value = json.dumps(request)
        return json.loads(job.execute((argument,)))
    services, reader = READERS[operation]
    document, filter_name = open_document(office, request["path"], services)
    try:
        result = reader(document, request)
    finally:
        close(document)
    result["filter"] = filter_name
    result["ok"] = True
    return result


def answer_of(office, request):
    try:
        return serve(office, request)
    except Failure as failure:
        answer = {"ok": False, "kind": failure.kind, "message": failure.message}
        if failure.filter_name:
            answer["filter"] = failure.filter_name
        return answer
    except DisposedException as error:
        return {"ok": False, "kind": "Disposed", "message": text_of(error)}
    except Exception as error:
        return {"ok": False, "kind": "OSError", "message": text_of(error)}


class InOffice(unohelper.Base, XJob):
    """This script inside LibreOffice's process: a job that answers the request of its argument "Request" (JSON)
    with the companion's answer (JSON). A document that went away there is an ordinary failure: LibreOffice runs."""

    def __init__(self, context):
        self.office = Office(context, inside=True)

    def execute(self, arguments):
        result = answer_of(self.office, json.loads(next(a.Value for a in arguments if a.Name == "Request")))
        if result.get("kind") == "Disposed":
            result["kind"] = "OSError"
        return json.dumps(result, ensure_ascii=True)


g_ImplementationHelper = unohelper.ImplementationHelper()
g_ImplementationHelper.addImplementation(InOffice, IN_OFFICE_JOB, (IN_OFFICE_JOB,))


def main():
    # The program names the pipe once it has made sure that LibreOffice made its socket, never before, and this
    # script's file in the run folder (none of it stands on the command line).
    try:
        hello = json.loads(sys.stdin.buffer.readline())
        pipe = hello["pipe"]
        module = hello.get("module")
    except (ValueError, KeyError, TypeError, AttributeError):
        return  # the program went away before LibreOffice was ready
    try:
        office = connect(pipe, module)
    except Exception as error:
        answer({"ok": False, "kind": "OSError", "message": "cannot reach LibreOffice: %s" % text_of(error)})
        return
    answer({"ok": True, "ready": True})
    for line in sys.stdin.buffer:
        try:
            request = json.loads(line)
        except ValueError:
            answer({"ok": False, "kind": "OSError", "message": "unreadable request"})
            continue
        result = answer_of(office, request)
        answer(result)
        if request.get("op") == "quit" or result.get("kind") == "Disposed":
            break


if __name__ == "__main__":
    main()
    _answers.flush()
    # Leaving through the interpreter's shutdown can wait on the bridge's threads; nothing is left to do.
    os._exit(0)
