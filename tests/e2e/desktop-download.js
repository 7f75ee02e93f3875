// Run by the GTK host of a test build once the page has loaded (KVH_PAGE_PROBE_SCRIPT): three files saved through
// the page's own downloadTextFile, the first name twice, then a name that tries to leave the folder.
// desktop-download.sh checks where they landed. The probe ends when the downloads have had time to finish.
downloadTextFile('releve-mesure-20261216-011500.json', '{\n  "temperature": 0.0\n}\n', 'application/json;charset=utf-8');
await new Promise((resolve) => setTimeout(resolve, 400));
downloadTextFile('releve-mesure-20261216-011500.json', 'deuxième\n', 'application/json;charset=utf-8');
await new Promise((resolve) => setTimeout(resolve, 400));
downloadTextFile('../../évasion.md', '# Note\n', 'text/markdown;charset=utf-8');
await new Promise((resolve) => setTimeout(resolve, 3000));
return { saved: 3 };
