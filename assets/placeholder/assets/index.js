// A stand-in page: reaches the backend through the window's bridge or, in browser mode, over
// HTTP, reads the settings once and announces itself with "app:ready".
const status = document.getElementById("status");

function httpBridge() {
  const post = (path, body) =>
    fetch(`/bridge/${path}`, {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
  return {
    async call(object, method, args) {
      const body = await (await post("call", { object, method, args })).json();
      if (body.error !== undefined) throw new Error(body.error);
      return body.result;
    },
    emit(name, data) {
      void post("emit", { name, data: data ?? [] });
    },
  };
}

const bridge = window.zandrel ?? httpBridge();
bridge
  .call("settings", "LoadSettings", [])
  .then(() => {
    status.textContent = "Connected to the backend.";
  })
  .catch((error) => {
    status.textContent = `The backend did not answer: ${error.message}`;
  });
bridge.emit("app:ready", []);
