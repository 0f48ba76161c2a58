"""The live site's side of the download tests: a home page that takes its
next step from the site, and an attachment as a site serves one."""

# The live page takes its next step from the site: go to an address (an
# attachment, or a type the view cannot show), or click a link with a
# download attribute.
HOME = """<!doctype html><html><head><title>Live</title></head><body>
<script>
function next() {
  fetch('/next', {cache: 'no-store'}).then(function (r) { return r.status === 200 ? r.json() : null; })
    .then(function (step) {
      if (step && step.go) location.href = step.go;
      if (step && step.frame) {
        var f = document.createElement('iframe');
        f.src = step.frame;
        document.body.appendChild(f);
      }
      if (step && step.link) {
        var a = document.createElement('a');
        a.href = step.link; a.download = step.name;
        document.body.appendChild(a); a.click();
      }
      setTimeout(next, 200);
    }, function () { setTimeout(next, 200); });
}
fetch('/report', {method: 'POST', body: JSON.stringify({page: 'home'})}).then(next);
</script></body></html>"""


def attachment(name, body, content_type="application/octet-stream"):
    return (200, {"Content-Type": content_type, "Content-Disposition": f'attachment; filename="{name}"',
                  "Cache-Control": "no-store"}, body)
