// Run by the GTK host of a test build once the page has loaded (KVH_PAGE_PROBE_SCRIPT): the page's own dialogs,
// window.confirm twice, window.prompt twice and window.alert once; desktop-dialog.sh answers them from the keyboard.
// Their answers, as JSON.
const answers = [];
answers.push(window.confirm('Démarrer une nouvelle séance ?'));
answers.push(window.confirm('Installer qwen3:8b (5,2 Go) ?'));
answers.push(window.prompt('Tapez le nom du modèle à supprimer :', 'qwen3:8b'));
answers.push(window.prompt('Tapez le nom du modèle à supprimer :', 'mistral'));
answers.push(window.alert('Relevé exporté.'));
return answers;
