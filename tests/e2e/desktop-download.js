// Run by the GTK host of a test build once the page has loaded (KVH_PAGE_PROBE_SCRIPT): three files saved at once the
// way the page saves a file (a blob, an object address, a hidden link clicked with the file name as its download
// name, the address revoked right after), the first name twice, then a name that tries to leave the folder; then one
// through a link that is not in the document, which WebKit downloads itself. desktop-download.sh checks where they
// landed. desktop-download.sh puts the shared page steps before it and answers their waits for files to land (Shift
// once the first three have, Control once the fourth has).
const save = (name, text, type, inDocument = true) => {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  if (inDocument) document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
};
save('releve-mesure-20261216-011500.json', '{\n  "temperature": 0.0\n}\n', 'application/json;charset=utf-8');
save('releve-mesure-20261216-011500.json', 'deuxième\n', 'application/json;charset=utf-8');
save('../../évasion.md', '# Note\n', 'text/markdown;charset=utf-8');
await landed(3);
save('hors-document.md', '# Hors document\n', 'text/markdown;charset=utf-8', false);
await landed(4);
return { saved: 4 };
