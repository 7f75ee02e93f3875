#!/usr/bin/env python3
"""check_system_text.py run on small trees of its own: a src/ and a ui/app/
of a temporary folder, each file of a row alone."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().with_name("check_system_text.py")


def run_on(files: dict[str, str]) -> tuple[int, str]:
    with tempfile.TemporaryDirectory(prefix="kvh-system-text-") as root:
        tree = pathlib.Path(root)
        for name, text in {"src/.keep": "", "ui/app/.keep": "", **files}.items():
            (tree / name).parent.mkdir(parents=True, exist_ok=True)
            (tree / name).write_text(text)
        run = subprocess.run([sys.executable, str(SCRIPT), str(tree)], capture_output=True, text=True, timeout=60)
        return run.returncode, run.stderr


class CheckSystemText(unittest.TestCase):
    def test_uses_are_named_with_their_line(self):
        # (what, file, text, the line named or None when nothing is)
        rows = [
            ("a strerror call", "src/core/a.cpp", "int x;\nauto t = strerror(errno);\n", 2),
            ("an error code's message()", "src/core/a.cpp", "std::error_code ec;\nauto t = ec.message();\n", 2),
            ("strerror in a comment and a string", "src/core/a.cpp",
             '// strerror(errno)\nauto t = "strerror(errno)";\n', None),
            ("the reasons' own file", "src/core/fault_text.cpp", "auto t = strerror(errno);\n", None),
            ("error.message", "ui/app/a.js", "try { f(); } catch (error) {\n  show(error.message);\n}\n", 2),
            ("a catch parameter's message", "ui/app/a.js", "p.catch((e) => {\n  show(e?.message);\n});\n", 2),
            ("catch ({ message })", "ui/app/a.js", "try { f(); }\ncatch ({ message }) { show(message); }\n", 2),
            ("catch ({ message: text })", "ui/app/a.js", "try { f(); }\ncatch ({ message: text }) { show(text); }\n", 2),
            (".catch(({ message }) => …)", "ui/app/a.js", "p.then(g)\n  .catch(({ message }) => show(message));\n", 2),
            ("a message beside other keys", "ui/app/a.js", "try { f(); } catch ({ code = k(), message }) {}\n", 1),
            ("a message deeper in the pattern", "ui/app/a.js", "try { f(); } catch ({ cause: { message } }) {}\n", 1),
            ("another key", "ui/app/a.js", "try { f(); } catch ({ code }) { show(code); }\n", None),
            ("const { message } = error", "ui/app/a.js",
             "try { f(); } catch (error) {\n  const { message } = error;\n  show(message);\n}\n", 2),
            ("let { message: text } = err", "ui/app/a.js",
             "p.catch((err) => {\n  let { message: text } = err;\n});\n", 2),
            ("const { message, ...rest } = e of a catch", "ui/app/a.js",
             "try { f(); } catch (e) {\n  const { message, ...rest } = e;\n}\n", 2),
            ("a message taken over lines", "ui/app/a.js",
             "const failure = await g();\nconst {\n  code,\n  message = \"\",\n} = failure;\n", 2),
            ("a message deeper in a declaration", "ui/app/a.js",
             "try { f(); } catch (error) {\n  const { cause: { message } } = error ?? {};\n}\n", 2),
            ("an assignment's pattern", "ui/app/a.js", "let message;\n({ message } = (error));\n", 2),
            ("a message of another value", "ui/app/a.js",
             "try { f(); } catch (error) {\n  const { message } = answer;\n}\n", None),
            ("a message of a call named like an error", "ui/app/a.js", "const { message } = error(2);\n", None),
            ("another key of an error", "ui/app/a.js", "const { code, ...rest } = error;\n", None),
            ("a default's pattern", "ui/app/a.js", "const f = ({ message } = {}) => message;\n", None),
            ("a comparison with a block", "ui/app/a.js", "if (ok) { message(); }\nconst same = x == error;\n", None),
            ("another key named message here", "ui/app/a.js", "try { f(); } catch ({ code: message }) {}\n", None),
            ("rejectionText", "ui/app/a.js", "try { f(); } catch (error) { show(rejectionText(error)); }\n", None),
            ("the message in a comment and a string", "ui/app/a.js",
             "// catch ({ message })\nconst t = 'catch ({ message })';\n", None),
            ("the page's one reader", "ui/app/lib/values.js", "try { f(); } catch ({ message }) {}\n", None),
        ]
        for what, name, text, line in rows:
            with self.subTest(what):
                status, stderr = run_on({name: text})
                if line is None:
                    self.assertEqual((status, stderr), (0, ""))
                else:
                    self.assertEqual(status, 1, stderr)
                    self.assertIn(f"{name}:{line}: ", stderr)
                    self.assertEqual(len(stderr.splitlines()), 1, stderr)


if __name__ == "__main__":
    unittest.main()
