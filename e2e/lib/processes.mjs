// Running the program's processes from the tests: a command to its end, and the wait for the
// address that a started `serve` prints.
import { spawn } from "node:child_process";

/** Runs a command (wine, wineserver, a program) and resolves with its exit code and output. */
export function runProcess(command, args, { cwd, env = {}, timeout = 120000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { cwd, env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`${command} ${args.join(" ")} timed out:\n${stderr}`));
    }, timeout);
    child.on("exit", (code) => {
      clearTimeout(timer);
      resolve({ code, stdout, stderr });
    });
  });
}

/**
 * Collects what a started `serve` prints and resolves `address` with the page address it
 * announces ("Serving on http://127.0.0.1:PORT/?token=..."); rejects when it ends or stays
 * silent for `timeout`. `stdout()` and `stderr()` give everything printed so far.
 */
export function watchServe(child, name = "zandrel.exe serve", timeout = 60000) {
  let stdout = "";
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const address = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name} did not start:\n${stderr}`)), timeout);
    child.stdout.on("data", (d) => {
      stdout += d;
      const m = stdout.match(/Serving on (http:\/\/127\.0\.0\.1:\d+\/\?token=\S+)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on("exit", (code) => reject(new Error(`${name} exited with ${code}:\n${stderr}`)));
  });
  return { address, stdout: () => stdout, stderr: () => stderr };
}
